ALTER TABLE pet ADD COLUMN adopted_at INTEGER;
UPDATE pet SET adopted_at = created_at WHERE status IN ('adopted', 'installing', 'installed');

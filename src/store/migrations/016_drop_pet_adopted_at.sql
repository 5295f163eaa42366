ALTER TABLE pet DROP COLUMN adopted_at;

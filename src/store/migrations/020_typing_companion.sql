ALTER TABLE preferences ADD COLUMN typing_companion_enabled INTEGER NOT NULL DEFAULT 1;

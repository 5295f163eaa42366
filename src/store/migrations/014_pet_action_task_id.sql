ALTER TABLE pet_action ADD COLUMN task_id TEXT;

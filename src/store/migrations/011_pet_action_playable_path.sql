ALTER TABLE pet_action RENAME COLUMN target_path TO playable_path;

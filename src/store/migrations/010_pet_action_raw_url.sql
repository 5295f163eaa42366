ALTER TABLE pet_action RENAME COLUMN source_url TO raw_url;

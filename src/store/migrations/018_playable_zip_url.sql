ALTER TABLE pet_action ADD COLUMN playable_zip_url TEXT;

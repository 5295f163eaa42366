DROP INDEX IF EXISTS pet_template_pet_id_unique_idx;
ALTER TABLE pet DROP COLUMN template_pet_id;

ALTER TABLE pet ADD COLUMN template_pet_id TEXT;
CREATE UNIQUE INDEX pet_template_pet_id_unique_idx ON pet (template_pet_id) WHERE template_pet_id IS NOT NULL;

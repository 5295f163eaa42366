DROP INDEX IF EXISTS pet_user_id_idx;
ALTER TABLE pet DROP COLUMN user_id;

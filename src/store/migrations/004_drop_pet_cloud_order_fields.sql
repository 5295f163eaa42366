ALTER TABLE pet DROP COLUMN creator_recognition;
ALTER TABLE pet DROP COLUMN delivery_at;
ALTER TABLE pet DROP COLUMN payment_id;

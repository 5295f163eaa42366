UPDATE preferences
SET active_pet_id = selected_pet_id
WHERE trim(active_pet_id, ' ' || char(9, 10, 13)) = '';

ALTER TABLE preferences DROP COLUMN selected_pet_id;

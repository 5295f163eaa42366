ALTER TABLE pet_action ADD COLUMN teach_request TEXT;

-- An action's execution state lives in memory; only a pending task id is kept.
ALTER TABLE pet_action DROP COLUMN install_status;

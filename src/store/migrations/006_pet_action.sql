CREATE TABLE pet_action (
  pet_id TEXT NOT NULL,
  action_id TEXT NOT NULL,
  raw_asset_id TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (pet_id, action_id),
  FOREIGN KEY (pet_id) REFERENCES pet (id) ON DELETE CASCADE,
  FOREIGN KEY (raw_asset_id) REFERENCES pet_asset (id) ON DELETE SET NULL
);

CREATE INDEX pet_action_pet_id_idx ON pet_action (pet_id);

INSERT INTO pet_action (pet_id, action_id, raw_asset_id, created_at_ms, updated_at_ms)
SELECT pet_id, sub_type, id, created_at, updated_at
FROM pet_asset
WHERE type = 'action_raw' AND sub_type IS NOT NULL AND trim(sub_type) != '';

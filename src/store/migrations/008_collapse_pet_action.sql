-- The asset table and the first action table go; their data is not kept.
DROP TABLE IF EXISTS pet_action;
DROP TABLE IF EXISTS pet_asset;

CREATE TABLE pet_action (
  pet_id TEXT NOT NULL,
  action_key TEXT NOT NULL,
  source_url TEXT,
  target_path TEXT,
  install_status TEXT NOT NULL DEFAULT 'missing',
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (pet_id, action_key),
  FOREIGN KEY (pet_id) REFERENCES pet (id) ON DELETE CASCADE
);

CREATE INDEX pet_action_pet_id_idx ON pet_action (pet_id);

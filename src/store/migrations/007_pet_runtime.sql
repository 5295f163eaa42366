CREATE TABLE IF NOT EXISTS pet_runtime (
  pet_id TEXT PRIMARY KEY,
  default_position_x REAL NOT NULL DEFAULT 120,
  default_position_y REAL NOT NULL DEFAULT 120,
  anchor_x REAL NOT NULL DEFAULT 0.5,
  anchor_y REAL NOT NULL DEFAULT 1,
  hitbox_x REAL NOT NULL DEFAULT 0,
  hitbox_y REAL NOT NULL DEFAULT 0,
  hitbox_width REAL NOT NULL DEFAULT 256,
  hitbox_height REAL NOT NULL DEFAULT 256,
  sleep_symbol_area TEXT,
  updated_at_ms INTEGER NOT NULL,
  FOREIGN KEY (pet_id) REFERENCES pet (id) ON DELETE CASCADE
);

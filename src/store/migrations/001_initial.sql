-- Key-value entries, preferences, tasks, reminder rules and the first pet tables.
CREATE TABLE app_state (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);

CREATE TABLE preferences (
  singleton INTEGER PRIMARY KEY NOT NULL CHECK (singleton = 1),
  locale TEXT NOT NULL,
  scale REAL NOT NULL,
  sleep_after_seconds INTEGER NOT NULL,
  sleep_unit TEXT NOT NULL,
  companion_chatter_enabled INTEGER NOT NULL,
  reminder_sound_enabled INTEGER NOT NULL,
  launch_at_login INTEGER NOT NULL,
  ui_theme TEXT NOT NULL,
  active_pet_id TEXT NOT NULL,
  selected_pet_id TEXT NOT NULL,
  window_x REAL NOT NULL,
  window_y REAL NOT NULL,
  search_engine TEXT NOT NULL,
  custom_search_url TEXT NOT NULL,
  search_open_method TEXT NOT NULL,
  search_open_app TEXT NOT NULL,
  screenshot_shortcut TEXT NOT NULL,
  customization_url TEXT NOT NULL,
  dev_pet_region_overlay INTEGER NOT NULL,
  pet_visible INTEGER NOT NULL,
  click_through INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);

INSERT INTO preferences (
  singleton, locale, scale, sleep_after_seconds, sleep_unit, companion_chatter_enabled,
  reminder_sound_enabled, launch_at_login, ui_theme, active_pet_id, selected_pet_id,
  window_x, window_y, search_engine, custom_search_url, search_open_method, search_open_app,
  screenshot_shortcut, customization_url, dev_pet_region_overlay, pet_visible, click_through,
  updated_at_ms
) VALUES (
  1, '', 0.8, 300, 'minutes', 1,
  1, 0, 'cute', '', '',
  120.0, 120.0, 'google', '', 'system', '',
  'CommandOrControl+Shift+S', 'https://api.quillow.app/contact', 0, 1, 0,
  0
);

CREATE TABLE tasks (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  note TEXT NOT NULL,
  due_at_ms INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  done INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL,
  sort_order INTEGER NOT NULL
);

CREATE TABLE reminder_rules (
  id TEXT PRIMARY KEY NOT NULL,
  enabled INTEGER NOT NULL,
  minutes INTEGER NOT NULL,
  message TEXT NOT NULL,
  sort_order INTEGER NOT NULL
);

CREATE TABLE adopted_pets (
  pet_id TEXT PRIMARY KEY NOT NULL,
  adopted_at_ms INTEGER NOT NULL
);

CREATE TABLE pet_names (
  pet_id TEXT PRIMARY KEY NOT NULL,
  display_name TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);

CREATE TABLE catalog_pets (
  account_scope TEXT NOT NULL,
  pet_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  payload_json TEXT NOT NULL,
  package_version TEXT NOT NULL,
  fetched_at_ms INTEGER NOT NULL,
  PRIMARY KEY (account_scope, pet_id)
);

CREATE INDEX catalog_pets_scope_position_idx ON catalog_pets (account_scope, position);

CREATE TABLE catalog_actions (
  account_scope TEXT NOT NULL,
  pet_id TEXT NOT NULL,
  action_id TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  video_url TEXT NOT NULL,
  byte_count INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (account_scope, pet_id, action_id),
  FOREIGN KEY (account_scope, pet_id) REFERENCES catalog_pets (account_scope, pet_id) ON DELETE CASCADE
);

CREATE TABLE installed_pets (
  pet_id TEXT PRIMARY KEY NOT NULL,
  source TEXT NOT NULL,
  package_version TEXT NOT NULL,
  manifest_path TEXT NOT NULL,
  avatar_path TEXT,
  installed_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);

CREATE TABLE action_assets (
  pet_id TEXT NOT NULL,
  action_id TEXT NOT NULL,
  source_url TEXT,
  source_path TEXT,
  frames_path TEXT,
  package_version TEXT NOT NULL,
  checksum TEXT NOT NULL,
  processing_version INTEGER NOT NULL,
  download_state TEXT NOT NULL CHECK (download_state IN ('missing', 'downloading', 'processing', 'ready', 'failed')),
  byte_count INTEGER NOT NULL,
  error_message TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (pet_id, action_id),
  FOREIGN KEY (pet_id) REFERENCES installed_pets (pet_id) ON DELETE CASCADE
);

CREATE INDEX action_assets_state_idx ON action_assets (download_state);

-- One pet table and one asset table in place of the six older ones.
CREATE TABLE pet (
  id TEXT PRIMARY KEY NOT NULL,
  user_id TEXT,
  name TEXT NOT NULL,
  species TEXT,
  breed TEXT,
  sex TEXT,
  avatar_url TEXT,
  creator_recognition TEXT,
  status TEXT NOT NULL,
  delivery_at INTEGER,
  payment_id TEXT,
  is_public INTEGER NOT NULL DEFAULT 0,
  pet_config TEXT,
  default_action_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE INDEX pet_user_id_idx ON pet (user_id);
CREATE INDEX pet_public_status_idx ON pet (is_public, status);

CREATE TABLE pet_asset (
  id TEXT PRIMARY KEY NOT NULL,
  pet_id TEXT NOT NULL,
  r2_key TEXT NOT NULL,
  access TEXT NOT NULL DEFAULT 'public',
  public_url TEXT,
  thumbnail_r2_key TEXT,
  type TEXT NOT NULL,
  sub_type TEXT,
  width INTEGER,
  height INTEGER,
  ratio TEXT,
  metadata TEXT,
  sort_order INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  FOREIGN KEY (pet_id) REFERENCES pet (id) ON DELETE CASCADE
);

CREATE INDEX pet_asset_pet_id_idx ON pet_asset (pet_id);
CREATE INDEX pet_asset_pet_id_type_idx ON pet_asset (pet_id, type);

INSERT INTO pet (id, name, status, is_public, pet_config, created_at, updated_at)
SELECT
  i.pet_id,
  COALESCE((SELECT n.display_name FROM pet_names n WHERE n.pet_id = i.pet_id), 'Pet'),
  'installed',
  0,
  json_object('desktop', json_object(
    'source', i.source,
    'packageVersion', i.package_version,
    'manifestPath', i.manifest_path,
    'avatarPath', i.avatar_path)),
  i.installed_at_ms,
  i.updated_at_ms
FROM installed_pets i;

INSERT INTO pet (id, name, status, is_public, pet_config, created_at, updated_at)
SELECT
  a.pet_id,
  COALESCE((SELECT n.display_name FROM pet_names n WHERE n.pet_id = a.pet_id), 'Pet'),
  'adopted',
  0,
  NULL,
  a.adopted_at_ms,
  a.adopted_at_ms
FROM adopted_pets a
WHERE a.pet_id NOT IN (SELECT id FROM pet);

UPDATE pet
SET name = (SELECT n.display_name FROM pet_names n WHERE n.pet_id = pet.id)
WHERE id IN (SELECT pet_id FROM pet_names);

INSERT INTO pet_asset (id, pet_id, r2_key, access, public_url, type, sub_type, metadata, created_at, updated_at)
SELECT
  s.pet_id || ':action_raw:' || s.action_id,
  s.pet_id,
  COALESCE(NULLIF(s.source_url, ''), s.source_path, ''),
  'public',
  s.source_url,
  'action_raw',
  s.action_id,
  json_object(
    'sha256', s.checksum,
    'byteCount', s.byte_count,
    'desktop', json_object(
      'packageVersion', s.package_version,
      'processingVersion', s.processing_version,
      'installStatus', s.download_state,
      'sourcePath', s.source_path,
      'framesPath', s.frames_path,
      'errorMessage', s.error_message)),
  s.updated_at_ms,
  s.updated_at_ms
FROM action_assets s;

INSERT OR REPLACE INTO app_state (key, value, updated_at_ms)
SELECT
  'catalog:' || scope.account_scope,
  json_object(
    'fetchedAtMs', scope.fetched_at_ms,
    'pets', (
      SELECT json_group_array(json(ordered.payload_json))
      FROM (
        SELECT c.payload_json
        FROM catalog_pets c
        WHERE c.account_scope = scope.account_scope
        ORDER BY c.position, c.pet_id
      ) AS ordered)),
  scope.fetched_at_ms
FROM (
  SELECT account_scope, MAX(fetched_at_ms) AS fetched_at_ms
  FROM catalog_pets
  GROUP BY account_scope
) AS scope;

DROP TABLE IF EXISTS action_assets;
DROP TABLE IF EXISTS installed_pets;
DROP TABLE IF EXISTS catalog_actions;
DROP TABLE IF EXISTS catalog_pets;
DROP TABLE IF EXISTS pet_names;
DROP TABLE IF EXISTS adopted_pets;

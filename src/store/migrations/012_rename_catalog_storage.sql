INSERT OR REPLACE INTO app_state (key, value, updated_at_ms)
SELECT 'pet-list:' || substr(key, 9), value, updated_at_ms
FROM app_state
WHERE key GLOB 'catalog:*';

DELETE FROM app_state WHERE key GLOB 'catalog:*';

-- CASE keeps json_extract away from text that is not JSON.
UPDATE pet
SET
  pet_config = json_set(pet_config, '$.desktop.source', 'pet-list'),
  updated_at = MAX(0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER))
WHERE CASE WHEN json_valid(pet_config) THEN json_extract(pet_config, '$.desktop.source') END = 'catalog';

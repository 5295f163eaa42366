/*
 * Turns a request to teach a pet an action into a finished state or a queued attempt.
 * teach_action_task checks rights, pet and key, asks lookup_action_sources whether the action is
 * known at all, and returns early when an attempt is busy or a valid clip is already installed.
 * Otherwise choose_action_source ranks the local cache, stored and listed URLs and the cloud, and
 * the winner decides which event is queued. These lookups run before the runtime lock is taken, so
 * the action state is read afresh inside it.
 */
#include <action_lifecycle/teach.h>

#include <action_lifecycle/queues.h>
#include <action_lifecycle/services.h>
#include <auth/auth_controller.h>
#include <clip_files/manifest.h>
#include <clip_files/source_cache.h>
#include <core/native_log.h>
#include <core/text.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>
#include <store/pets.h>

namespace quillow::action_lifecycle {

namespace {

using net::ServiceError;

// The outer Result carries a database failure, the inner optional a column without a value, so
// callers must test both layers before using the text.
Result<std::optional<std::string>> stored_column(App& app, const std::string& pet_id, const std::string& key,
                                                 store::PetActionText column) {
  return store::database_state(app).with_connection(
      [&](store::Connection& connection) { return store::read_pet_action_text(connection, pet_id, key, column); });
}

// Folds missing, empty and whitespace-only text into none, so "  " is not taken for a URL and " a
// " comes back as "a".
std::optional<std::string> nonblank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Bad keys, bad ids and an unresolvable folder are errors, while an unreadable or failing clip is
// a plain none. The id is normalized here, so this also accepts a non-canonical one; the other
// lookups use pet_id as passed.
Result<std::optional<std::string>> validate_action_clip(App& app, const std::string& pet_id,
                                                        const std::string& action_key) {
  if (!store::is_valid_action_key(action_key)) return std::unexpected(std::string("Invalid action clip"));
  auto canonical = store::normalize_pet_id(pet_id);
  if (!canonical) return std::unexpected(canonical.error());
  auto pet = store::PetId::parse(*canonical);
  auto folder = store::pets_dir_path(app, *pet);
  if (!folder) return std::unexpected(folder.error());
  // Any read or check failure means there is no clip.
  auto clip = clip_files::read_clip_manifest(*folder, *folder / action_key, action_key);
  if (!clip) return std::optional<std::string>{};
  return std::optional<std::string>(clip->manifest_path);
}

// The database value wins over the listing and is returned untrimmed, so a stored blank string
// still counts as found here and stops the fallback. Only the listed URL goes through
// nonblank_trimmed. A missing listing hook or entry gives none, not an error.
Result<std::optional<std::string>> find_raw_video_url(App& app, const std::string& pet_id,
                                                      const std::string& action_key) {
  if (!store::is_valid_action_key(action_key)) return std::unexpected("Invalid action key: " + action_key);
  auto stored = stored_column(app, pet_id, action_key, store::PetActionText::raw_url);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return *stored;
  const auto& listed = lifecycle_services(app).listed_action;
  if (!listed) return std::optional<std::string>{};
  auto entry = listed(app, pet_id, action_key);
  if (!entry) return std::optional<std::string>{};
  return nonblank_trimmed(entry->raw_video_url);
}

// Only custom keys need proof that they exist; other keys pass at once. The first proof found ends
// the search: installed clip, raw URL, catalog entry, then database row.
Result<> lookup_action_sources(App& app, const std::string& pet_id, const std::string& action_key) {
  if (!store::is_custom_action_key(action_key)) return {};
  auto clip = validate_action_clip(app, pet_id, action_key);
  if (!clip) return std::unexpected(clip.error());
  if (*clip) return {};
  // A failed lookup is skipped here instead of returned, since the catalog or the database may
  // still know the action. The trim is needed because a stored URL can be blank.
  if (auto raw = find_raw_video_url(app, pet_id, action_key); raw && *raw && !trim(**raw).empty()) return {};
  if (const auto& catalog = lifecycle_services(app).catalog_has_action; catalog && catalog(app, pet_id, action_key)) {
    return {};
  }
  // An id that does not parse skips the row check and ends in the catalog error below, whereas a
  // failed query is reported as itself.
  auto pet = store::PetId::parse(pet_id);
  if (pet) {
    auto exists = store::database_state(app).with_connection(
        [&](store::Connection& connection) { return store::pet_action_exists(connection, *pet, action_key); });
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return {};
  }
  return std::unexpected("Action \"" + action_key + "\" is not in the server catalog for this pet.");
}

// A pet id or folder that cannot be resolved counts as not cached, which steers the caller to a
// remote source instead of an error.
bool source_file_cached(App& app, const std::string& pet_id, const std::string& action_key,
                        const std::optional<std::string>& task_id, const std::optional<std::string>& raw_url) {
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return false;
  auto folder = store::pets_dir_path(app, *pet);
  if (!folder) return false;
  return clip_files::source_cache_file_path(*folder, action_key, task_id, raw_url).has_value();
}

// Order matters: rekey is tested before force_new, and both before the remembered task. With none
// of them, a playable zip beats the cached video, which beats the raw URL, and the cloud comes
// last.
Result<ChosenSource> choose_action_source(App& app, const std::string& pet_id, const std::string& action_key,
                                          bool force_new, bool rekey, const ActionState& state) {
  // A failed lookup is treated as no URL, so a cached file can still be chosen.
  auto raw_or_none = [&]() -> std::optional<std::string> {
    auto raw = find_raw_video_url(app, pet_id, action_key);
    return raw ? *raw : std::nullopt;
  };
  if (rekey) {
    auto raw = raw_or_none();
    const bool cached = source_file_cached(app, pet_id, action_key, std::nullopt, raw);
    if (raw || cached) {
      // The URL travels along even when the cached file wins. With a cached file and no URL the
      // result is LocalFile with an empty url.
      return ChosenSource{raw, std::nullopt, cached ? ActionSource::LocalFile : ActionSource::RawUrl};
    }
    return std::unexpected(std::string(kNoOriginalMp4));
  }
  // No cache check and no old task id, so a forced run cannot pick up earlier footage.
  if (force_new) return ChosenSource{std::nullopt, std::nullopt, ActionSource::Cloud};
  if (state.task_id) {
    // The cache is asked by task id alone, without a URL; when the file is absent the task id is
    // kept for the cloud.
    const bool cached = source_file_cached(app, pet_id, action_key, state.task_id, std::nullopt);
    return ChosenSource{std::nullopt, state.task_id, cached ? ActionSource::LocalFile : ActionSource::Cloud};
  }
  if (!store::is_valid_action_key(action_key)) return std::unexpected("Invalid action key: " + action_key);
  auto zip = stored_column(app, pet_id, action_key, store::PetActionText::playable_zip_url);
  if (!zip) return std::unexpected(zip.error());
  if (auto url = nonblank_trimmed(*zip)) return ChosenSource{url, std::nullopt, ActionSource::PlayableZip};
  if (const auto& listed = lifecycle_services(app).listed_action) {
    if (auto entry = listed(app, pet_id, action_key)) {
      if (auto url = nonblank_trimmed(entry->playable_zip_url)) {
        return ChosenSource{url, std::nullopt, ActionSource::PlayableZip};
      }
    }
  }
  auto raw = raw_or_none();
  const bool cached = source_file_cached(app, pet_id, action_key, std::nullopt, raw);
  return ChosenSource{raw, std::nullopt,
                      cached ? ActionSource::LocalFile : (raw ? ActionSource::RawUrl : ActionSource::Cloud)};
}

// Most failures are folded into a plain invalid response; only the blocked, admin and
// missing-original cases tell the caller more. A busy action is not a failure: its current state
// is returned and nothing is queued.
net::ServiceResult<ActionState> teach_action_task(App& app, std::string_view raw_pet_id,
                                                  std::string_view raw_action_key,
                                                  const std::optional<std::string>& mode_text, bool force_new,
                                                  bool rekey) {
  const auto invalid = [] { return std::unexpected(ServiceError::invalid_response()); };
  const std::string trimmed_pet(trim(raw_pet_id));
  // Only the exact text "mock" selects mock mode; absent or unknown text means a real run.
  const GenerationMode mode = mode_text && *mode_text == "mock" ? GenerationMode::Mock : GenerationMode::Real;

  if (update_required(app)) return std::unexpected(ServiceError::blocked());
  // Mock generation and forced regeneration are administrator tools.
  if ((mode == GenerationMode::Mock || force_new) && !signed_in_admin(app)) {
    return std::unexpected(ServiceError::invalid_response("Admin sign-in required."));
  }
  if (!store::require_adopted_pet(store::database_state(app), trimmed_pet)) return invalid();
  // Everything below keys, queries and paths by the canonical id.
  auto canonical = store::normalize_pet_id(trimmed_pet);
  if (!canonical) return invalid();
  const std::string pet_id = *canonical;
  // Read once here; the steps below take the key as it is.
  auto key = store::ActionKey::parse(raw_action_key);
  if (!key) return invalid();
  const std::string& action_key = key->str();

  if (!lookup_action_sources(app, pet_id, action_key)) return invalid();
  auto state = read_action_state(app, pet_id, action_key);
  if (!state) return invalid();
  if (is_busy(state->phase)) return *state;

  // An installed clip answers the request without a job. force_new and rekey skip this, because
  // both ask for new work although a clip exists.
  if (!force_new && !rekey) {
    auto clip = validate_action_clip(app, pet_id, action_key);
    if (!clip) return invalid();
    if (*clip) {
      auto ready = apply_action_event(app, pet_id, action_key, events::UsePlayable{new_attempt_id(), mode, **clip});
      if (!ready) return invalid();
      return *ready;
    }
  }

  auto source = choose_action_source(app, pet_id, action_key, force_new, rekey, *state);
  if (!source) {
    if (rekey && source.error() == kNoOriginalMp4) {
      return std::unexpected(ServiceError::invalid_response(std::string(kNoOriginalMp4)));
    }
    return invalid();
  }

  // The job and the event must carry the same attempt id, since later transitions reject updates
  // whose id differs from the one in the state.
  const std::string attempt_id = new_attempt_id();
  QueuedJob job{pet_id, action_key, attempt_id, mode, force_new, rekey};
  {
    auto locked = runtime_states_state(app).lock();
    if (!locked) return invalid();
    auto& map = locked->map();
    const auto* entry = find_action_entry(map, pet_id, action_key);
    // The state may have changed since the unlocked read above, so the event is applied to what
    // the map holds now, or to a fresh state when there is no entry.
    const ActionState current = entry ? *entry : fresh_action_state(pet_id, action_key);
    // A cloud source waits as user_queued, while a source already at hand skips generation and
    // goes to process_queued with its kind and URL.
    AttemptEvent event = source->kind == ActionSource::Cloud
                             ? AttemptEvent(events::UserQueued{attempt_id, mode})
                             : AttemptEvent(events::StageForProcessing{attempt_id, mode, source->kind, source->url});
    auto result = enqueue_attempt(app, map, current, std::move(job), event);
    if (!result) {
      action_debug_log(result.error());
      return invalid();
    }
  }
  // The block above has ended, so the lock is released before dispatch starts. The answer is read
  // again and may already be past the queued phase.
  spawn_action_dispatch(app);
  auto after = read_action_state(app, pet_id, action_key);
  if (!after) return invalid();
  return *after;
}

}  // namespace quillow::action_lifecycle

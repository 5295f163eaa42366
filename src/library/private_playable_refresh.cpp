/*
 * Keeps the ZIP URLs and clips of installed private pets in step with the merged pet list.
 * Planning compares each listed URL with the stored one and yields jobs that either just record
 * the new URL or install the new ZIP over a loadable clip. Running takes the jobs in order and
 * goes on after a failure. Busy checks and installation go through hooks kept in the app state,
 * which must be registered before either step runs.
 */
#include <library/private_playable_refresh.h>

#include <library/pet_library.h>
#include <library/pet_list_cache.h>
#include <library/pet_list_install.h>
#include <core/crypto.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>
#include <store/pet_fields.h>
#include <store/pet_id.h>

#include <core/text.h>

#include <map>
#include <set>

namespace quillow::library {

namespace {

// Returned by value, so a caller works on its own copy of the hooks.
PlayableRefreshHooks hooks(const App& app) { return app.state().get<PlayableRefreshHooks>(); }

// What planning needs of a stored action row: its trimmed URL, absent when blank, and whether its
// clip can be loaded.
struct StoredAction {
  std::optional<std::string> zip_url;
  bool loadable = false;
  bool has_task = false;
};

// The fallback without a hook: a task id that is not blank means busy, while a missing or
// whitespace-only one means idle.
Result<bool> stored_task_busy(App& app, const std::string& pet_id, const std::string& key) {
  auto id = store::PetId::parse(pet_id);
  if (!id) return std::unexpected(id.error());
  return store::database_state(app).with_connection([&](store::Connection& connection) -> Result<bool> {
    auto task = store::read_pet_action_text(connection, id->str(), key, store::PetActionText::task_id);
    if (!task) return std::unexpected(task.error());
    return *task && !trim(**task).empty();
  });
}

Result<bool> action_busy(App& app, const std::string& pet_id, const std::string& key) {
  auto h = hooks(app);
  if (h.action_busy) return h.action_busy(app, pet_id, key);
  return stored_task_busy(app, pet_id, key);
}

}  // namespace

void register_playable_refresh_hooks(App& app, PlayableRefreshHooks h) {
  app.state().manage(std::make_shared<PlayableRefreshHooks>(std::move(h)));
}

// Reads the stored state and changes none of it. The first error ends the planning, so no partial
// list of jobs is returned.
Result<std::vector<PlayableRefreshJob>> plan_private_playables(App& app) {
  auto& database = store::database_state(app);
  auto ids = store::list_all_pet_ids(database);
  if (!ids) return std::unexpected(ids.error());
  const std::set<std::string> installed(ids->begin(), ids->end());
  auto pets_dir = app.paths().pets_dir();
  const std::filesystem::path pets_root = pets_dir ? *pets_dir : std::filesystem::path();

  std::vector<PlayableRefreshJob> jobs;
  for (const auto& item : merged_pet_list(app)) {
    if (!item.is_private) continue;
    const std::string pet_id(trim(item.id));
    // Listed pets without a local row are passed over.
    if (!installed.contains(pet_id)) continue;
    auto rows =
        database.with_connection([&](store::Connection& connection) -> Result<std::map<std::string, StoredAction>> {
          auto stored = store::read_pet_action_packages(connection, pet_id);
          if (!stored) return std::unexpected(stored.error());
          std::map<std::string, StoredAction> out;
          for (const auto& stored_row : *stored) {
            const auto& key = stored_row.action_key;
            StoredAction row;
            if (const auto& zip = stored_row.playable_zip_url; zip && !trim(*zip).empty())
              row.zip_url = std::string(trim(*zip));
            // A row without a path stays not loadable, and a new URL for it is then only recorded.
            if (const auto& path = stored_row.playable_path) {
              row.loadable = store::is_loadable_playable_path(pets_root, pet_id, key, *path);
            }
            out.emplace(key, std::move(row));
          }
          return out;
        });
    if (!rows) return std::unexpected(rows.error());

    for (const auto& action : item.actions) {
      const std::string key(trim(action.action_key));
      if (!store::is_valid_action_key(key)) continue;
      auto found = rows->find(key);
      // A listed action without a ZIP URL makes no job, so a stored URL is not erased by its
      // absence.
      if (!action.playable_zip_url || trim(*action.playable_zip_url).empty()) continue;
      const std::string url(trim(*action.playable_zip_url));
      auto busy = action_busy(app, pet_id, key);
      if (!busy) return std::unexpected(busy.error());
      // A busy action is left out of the plan; since its stored URL stays as it was, a later
      // refresh can still find the difference.
      if (*busy) continue;
      if (found == rows->end()) continue;  // no row: no job, and none is made
      const auto& stored = found->second;
      // With U listed: no stored URL gives a job that only records U; stored U gives no job;
      // stored V gives a job that installs U if the clip is loadable and only records U if it is
      // not.
      if (!stored.zip_url) jobs.push_back({pet_id, key, url, false});
      else if (*stored.zip_url == url) continue;
      else jobs.push_back({pet_id, key, url, stored.loadable});
    }
  }
  return jobs;
}

Json playable_refresh_json(const PlayableRefreshOutcome& outcome) {
  Json out = Json::object();
  out["replaced"] = outcome.replaced;
  out["skipped"] = outcome.skipped;
  return out;
}

// Planning must succeed before the first job runs; from then on each job succeeds, is skipped or
// fails on its own.
Result<PlayableRefreshOutcome> sync_private_playables(App& app) {
  auto jobs = plan_private_playables(app);
  if (!jobs) return std::unexpected(jobs.error());
  PlayableRefreshOutcome outcome;
  std::vector<std::string> failures;
  const auto h = hooks(app);
  for (const auto& job : *jobs) {
    Result<> done;
    if (job.install) {
      // Asked again because earlier jobs, which may download, ran since the planning and the
      // action can have become busy meanwhile. Jobs that only record a URL are not asked again.
      auto busy = action_busy(app, job.pet_id, job.action_key);
      if (!busy) {
        done = std::unexpected(busy.error());
      } else if (*busy) {
        outcome.skipped.push_back(job.key());
        continue;
      } else if (!h.install_playable_zip_clip) {
        done = std::unexpected(std::string("Playable ZIP installation is not available."));
      } else {
        // Each installation gets a fresh attempt id, and its key is listed as replaced only after
        // the hook reports success.
        done = h.install_playable_zip_clip(app, job.pet_id, job.action_key, new_uuid_v4(), job.zip_url);
        if (done) outcome.replaced.push_back(job.key());
      }
    } else {
      auto id = store::PetId::parse(job.pet_id);
      if (!id) done = std::unexpected(id.error());
      else {
        done = store::database_state(app).with_connection([&](store::Connection& connection) {
          return store::set_pet_action_playable_zip_url(connection, *id, job.action_key, job.zip_url);
        });
      }
    }
    if (!done) failures.push_back(job.key() + ": " + done.error());
  }
  // One failure turns the whole result into an error, though the other jobs have run and their
  // changes stay. Failures of a:sit and b:run read "a:sit: first error; b:run: second error".
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return std::unexpected(joined);
  }
  return outcome;
}

}  // namespace quillow::library

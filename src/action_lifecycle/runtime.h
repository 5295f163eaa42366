#pragma once

#include <action_lifecycle/action_state.h>
#include <core/app.h>
#include <core/named_mutex.h>
#include <local_clips/lifecycle_hooks.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quillow::store {
struct StoredAction;
}

namespace quillow::action_lifecycle {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

struct ActionKey {
  std::string pet_id;
  std::string action_key;
  bool operator==(const ActionKey&) const = default;
};
struct ActionKeyHash {
  std::size_t operator()(const ActionKey& key) const noexcept;
};
using ActionStateMap = std::unordered_map<ActionKey, ActionState, ActionKeyHash>;

// Every action state looked at since start-up, behind the RuntimeStates
// lock. Lock order: this lock before the database lock, the queue lock, the
// stage timing lock and the account's locks; none of those is held while
// this one is taken.
class RuntimeStates final {
 public:
  // The map while the lock is held. A holder that leaves through an
  // exception poisons the lock for the rest of the process.
  class Locked {
   public:
    Locked(Locked&&) = default;
    ~Locked();
    ActionStateMap& map() { return owner_->map_; }

   private:
    friend class RuntimeStates;
    Locked(RuntimeStates& owner) : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<NamedMutex> lock_;
    RuntimeStates* owner_;
    int exceptions_;
  };

  // The map under the lock, or the poisoned-lock text.
  std::expected<Locked, std::string> lock();

  void poison() { poisoned_ = true; }  // what a holder's failure leaves behind; tests use it

 private:
  NamedMutex mutex_{"runtime states lock"};
  bool poisoned_ = false;
  ActionStateMap map_;
};

// The registered instance; a lookup before setup registered it stops the program.
RuntimeStates& runtime_states_state(const App& app);
void register_runtime_states(App& app);

const ActionState* find_action_entry(const ActionStateMap& map, std::string_view pet_id, std::string_view action_key);
void store_action_state(ActionStateMap& map, ActionKey key, ActionState state);

// A stored row as an action state: a task id gives an idle state holding
// it (cloud source, standard pipeline); else a loadable clip gives ready.
ActionState action_state_from_row(const store::StoredAction& row);

// Adds a state for every stored row of the pet (every pet when none) whose
// key is not in the map yet. The caller holds the RuntimeStates lock.
Result<> hydrate_action_states(App& app, ActionStateMap& map, const std::optional<std::string>& pet_id);

// The state of one action: the stored entry, else a fresh one (not inserted).
Result<ActionState> read_action_state(App& app, const std::string& pet_id, const std::string& action_key);

// The one step that changes an action state: transition, pipeline,
// database write, store, `action-state-changed`, and what follows from the
// new phase. An event that does not apply answers the unchanged state.
Result<ActionState> apply_action_event(App& app, const std::string& pet_id, const std::string& action_key,
                                       const AttemptEvent& event);
// The same with the RuntimeStates lock held by the caller.
Result<ActionState> apply_action_event_locked(App& app, ActionStateMap& map, const std::string& pet_id,
                                              const std::string& action_key, const AttemptEvent& event);

// A clip that a listing found on disk and has just recorded in its row:
// the action becomes ready with it (the Ready event), and the page hears of
// it also when the state is first read from that very row.
void record_found_clip(App& app, const std::string& pet_id, const std::string& action_key,
                       const std::string& playable_path);

// A deletion's reset: under the RuntimeStates lock, the files set aside,
// the reset written with its paths in one transaction, stored; the running
// attempt cancelled, the pair's waiting jobs and generation slots dropped, a
// dispatch pass started; the staged files removed; then the idle state
// broadcast once. An error before the row was written changes nothing.
Result<> reset_action(App& app, const std::string& pet_id, const std::string& action_key,
                      const local_clips::ClipFileSteps& files);

// Stops an attempt that waits for its generation (user_queued, starting) or
// on the service (queued, generating), for any user: the action is reset as
// a deletion resets it, its files left alone. Local work (process_queued,
// downloading, processing) is refused with kCancelRefused; an action with
// nothing running is answered unchanged.
Result<ActionState> cancel_waiting_attempt(App& app, const std::string& pet_id, const std::string& action_key);

inline constexpr std::string_view kCancelRefused =
    "Only an action that is waiting or learning on the service can be cancelled. "
    "This one is already being made ready on this computer.";

// "[quillow-action] " + text on standard error when debugging.
void action_debug_log(std::string_view text);

// A fresh version-4 UUID, lower case, hyphenated.
std::string new_attempt_id();

// True for a UUID in any of its text forms (32 digits, hyphenated, braced, URN).
bool is_uuid_text(std::string_view text);

}  // namespace quillow::action_lifecycle

#pragma once

#include <store/preferences.h>

#include <core/json.h>

#include <functional>
#include <vector>

namespace quillow::store {

inline constexpr std::string_view kPrefsUpdated = "prefs-updated";
inline constexpr std::string_view kPreferencesRowMissing = "The preferences record is missing from the database.";

// Writes a patch of stored settings in one transaction: every key or none.
// Keys go through the field table to their columns; a key outside it or a
// value of the wrong JSON type fails with "Unsupported preference field: "
// and the key; a database without the preferences row fails with
// `kPreferencesRowMissing`.
Result<> save_preferences(Database& database, const Json& patch);

// The page's task and rule lists, checked whole before anything is written.
// The error is the reason the router's argument error carries.
Result<std::vector<PetTask>> parse_tasks(const Json& tasks);
Result<std::vector<WarmReminderRule>> parse_reminder_rules(const Json& rules);

// Replace every row, in list order, in one transaction.
Result<> replace_tasks(Database& database, const std::vector<PetTask>& tasks);
Result<> replace_reminder_rules(Database& database, const std::vector<WarmReminderRule>& rules);

// Turns the program's start-at-login entry on or off.
Result<> apply_launch_at_login(const App& app, bool enabled);

// Saves the patch, reloads, re-applies start at login from the record and
// announces `prefs-updated`. `locale_saved` runs when the patch held
// "locale", `reloaded` after every reload. Once the patch is committed the
// event goes out whatever fails after it, so the windows never keep a stale
// record.
Result<> patch_preferences(App& app, const Json& patch, const std::function<void(App&)>& locale_saved,
                           const std::function<void(App&, const Preferences&)>& reloaded = {});

}  // namespace quillow::store

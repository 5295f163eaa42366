#pragma once

#include <store/database.h>
#include <store/preferences.h>

#include <cstdint>

namespace quillow::store {

// Empties the program's tables in one transaction: pet_action, pet,
// reminder_rules, tasks, app_state, preferences (pet_runtime rows go with
// their pets).
Result<> clear_program_tables(Database& database);

// Writes a whole preferences record in one transaction: the single row
// (inserted or replaced), its reminder rules and tasks in list order, and
// the display names of its pets.
Result<> write_preferences_record(Database& database, const Preferences& record, std::int64_t now_ms);

}  // namespace quillow::store

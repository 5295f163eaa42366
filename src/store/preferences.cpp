/*
 * Builds the settings record from the database and turns it into the page's JSON. A load starts
 * from the code defaults, lays the single `preferences` row over them, then adds the reminder
 * rules, tasks and pet names from their own tables. `kStoredFields` drives the SELECT, the row
 * reader and the JSON keys alike, so a setting listed there passes through all three without
 * further code here.
 */
#include <store/preferences.h>

#include <store/sqlite.h>

#include <config/app_config.h>

#include <algorithm>
#include <limits>

namespace quillow::store {

// Matches the JSON key exactly, not the column name. The pointer refers into the constant table,
// so it stays valid for the whole run; null means the key has no column, as with "tasks".
const StoredField* find_stored_field(std::string_view key) {
  auto it =
      std::find_if(kStoredFields.begin(), kStoredFields.end(), [&](const StoredField& f) { return f.key == key; });
  return it == kStoredFields.end() ? nullptr : &*it;
}

Preferences default_preferences() {
  Preferences preferences;
  // The service this run talks to, so a developer build pointed elsewhere
  // offers that service's contact page.
  std::string_view base = config::service_base_url();
  while (base.ends_with('/')) base.remove_suffix(1);
  // The loop above strips every trailing slash, so a base ending in "//" still gives a single
  // slash before "contact".
  preferences.customization_url = std::string(base) + "/contact";
  return preferences;
}

namespace {

// Negative values read as 0; the page never writes more than 32 bits.
std::uint32_t unsigned_32(std::int64_t value) {
  // The clamp runs in 64 bits before the cast: 4294967296 becomes 4294967295, where a bare cast
  // would wrap it to 0.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Result column i belongs to `kStoredFields[i]`; `read_stored_fields` reads by that same index.
std::string select_stored_fields() {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kStoredFields.size(); ++i) {
    if (i) sql += ", ";
    sql += kStoredFields[i].column;
  }
  return sql + " FROM preferences WHERE singleton = 1";
}

void read_stored_fields(const SQLite::Statement& row, Preferences& preferences) {
  for (std::size_t i = 0; i < kStoredFields.size(); ++i) {
    const int index = static_cast<int>(i);
    // The member pointer's type picks the column reader; the last branch is left with bool only.
    std::visit(
        [&](auto member) {
          auto& field = preferences.*member;
          using T = std::remove_reference_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) field = column_text(row, index);
          else if constexpr (std::is_same_v<T, double>) field = column_real(row, index);
          else if constexpr (std::is_same_v<T, std::uint32_t>) field = unsigned_32(column_integer(row, index));
          else field = column_bool(row, index);
        },
        kStoredFields[i].member);
  }
}

}  // namespace

Result<Preferences> load_preferences(Database& database) {
  return database.with_connection([](Connection& connection) -> Result<Preferences> {
    Preferences preferences = default_preferences();
    {
      SQLite::Statement query(connection, select_stored_fields());
      // Without a row the defaults stay in place, and the lists below are still read.
      if (query.executeStep()) read_stored_fields(query, preferences);
    }
    {
      // The id breaks ties between equal `sort_order` values, so the order is the same on each
      // load.
      SQLite::Statement query(connection,
                              "SELECT id, enabled, minutes, message FROM reminder_rules ORDER BY sort_order, id");
      while (query.executeStep()) {
        preferences.warm_reminder_rules.push_back({column_text(query, 0), column_bool(query, 1),
                                                   unsigned_32(column_integer(query, 2)), column_text(query, 3)});
      }
    }
    {
      SQLite::Statement query(
          connection,
          "SELECT id, title, note, due_at_ms, enabled, done, created_at_ms FROM tasks ORDER BY sort_order, id");
      while (query.executeStep()) {
        // Filled by position, so the SELECT must follow the declaration order of `PetTask`.
        // Swapping `enabled` and `done` would still compile.
        preferences.tasks.push_back({column_text(query, 0), column_text(query, 1), column_text(query, 2),
                                     column_integer(query, 3), column_bool(query, 4), column_bool(query, 5),
                                     column_integer(query, 6)});
      }
    }
    {
      // A NULL name is left out as well, because NULL != '' is not true in SQL.
      SQLite::Statement query(connection, "SELECT id, name FROM pet WHERE name != ''");
      while (query.executeStep()) preferences.pet_display_names[column_text(query, 0)] = column_text(query, 1);
    }
    return preferences;
  });
}

Preferences preferences_or_default(Result<Preferences> loaded) {
  if (loaded) return std::move(*loaded);
  return default_preferences();
}

Json to_json(const WarmReminderRule& rule) {
  return {{"id", rule.id}, {"enabled", rule.enabled}, {"minutes", rule.minutes}, {"message", rule.message}};
}

Json to_json(const PetTask& task) {
  return {{"id", task.id},
          {"title", task.title},
          {"note", task.note},
          {"dueAtMs", task.due_at_ms},
          {"enabled", task.enabled},
          {"done", task.done},
          {"createdAtMs", task.created_at_ms}};
}

Json to_json(const Preferences& preferences) {
  Json json = Json::object();
  for (const auto& field : kStoredFields) {
    std::visit([&](auto member) { json[std::string(field.key)] = preferences.*member; }, field.member);
    // The lists and the name map sit between the stored settings.
    if (field.key == "uiTheme") {
      // This list and the two below hang on their neighbour's key: renaming "uiTheme" in the table
      // without changing it here would drop the rules from the page's JSON.
      auto& rules = json["warmReminderRules"] = Json::array();
      for (const auto& rule : preferences.warm_reminder_rules) rules.push_back(to_json(rule));
    } else if (field.key == "screenshotShortcut") {
      auto& tasks = json["tasks"] = Json::array();
      for (const auto& task : preferences.tasks) tasks.push_back(to_json(task));
    } else if (field.key == "customizationUrl") {
      auto& names = json["petDisplayNames"] = Json::object();
      for (const auto& [id, name] : preferences.pet_display_names) names[id] = name;
    }
  }
  return json;
}

}  // namespace quillow::store

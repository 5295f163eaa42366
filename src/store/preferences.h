#pragma once

#include <store/database.h>

#include <core/json.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quillow::store {

struct WarmReminderRule {
  std::string id;
  bool enabled = false;
  std::uint32_t minutes = 0;
  std::string message;
  bool operator==(const WarmReminderRule&) const = default;
};

struct PetTask {
  std::string id;
  std::string title;
  std::string note;
  std::int64_t due_at_ms = 0;  // 0: no reminder time
  bool enabled = false;        // the task has a reminder
  bool done = false;
  std::int64_t created_at_ms = 0;
  bool operator==(const PetTask&) const = default;
};

// The user's settings: the one `preferences` row, the reminder rules, the
// tasks and the names of the local pets (read only). Member defaults are
// the code default except `customization_url` (see default_preferences).
struct Preferences {
  std::string locale;
  double scale = 0.8;
  std::uint32_t sleep_after_seconds = 300;
  std::string sleep_unit = "minutes";
  bool companion_chatter_enabled = false;
  bool reminder_sound_enabled = true;
  bool launch_at_login = false;
  std::string ui_theme = "cute";
  std::vector<WarmReminderRule> warm_reminder_rules;
  std::string active_pet_id;
  double window_x = 120;
  double window_y = 120;
  std::string search_engine = "google";
  std::string custom_search_url;
  std::string search_open_method = "system";
  std::string search_open_app;
  std::string screenshot_shortcut = "CommandOrControl+Shift+S";
  std::vector<PetTask> tasks;
  std::string customization_url;
  std::unordered_map<std::string, std::string> pet_display_names;
  bool dev_pet_region_overlay = false;
  bool pet_visible = true;
  bool click_through = false;
  bool typing_companion_enabled = true;
};

// A stored setting: its JSON key, its column and the member it fills. The
// table is the only source of column names in preference statements.
struct StoredField {
  std::string_view key;
  std::string_view column;
  std::variant<std::string Preferences::*, double Preferences::*, std::uint32_t Preferences::*, bool Preferences::*>
      member;
};

inline constexpr std::array<StoredField, 21> kStoredFields{{
    {"locale", "locale", &Preferences::locale},
    {"scale", "scale", &Preferences::scale},
    {"sleepAfterSeconds", "sleep_after_seconds", &Preferences::sleep_after_seconds},
    {"sleepUnit", "sleep_unit", &Preferences::sleep_unit},
    {"companionChatterEnabled", "companion_chatter_enabled", &Preferences::companion_chatter_enabled},
    {"reminderSoundEnabled", "reminder_sound_enabled", &Preferences::reminder_sound_enabled},
    {"launchAtLogin", "launch_at_login", &Preferences::launch_at_login},
    {"uiTheme", "ui_theme", &Preferences::ui_theme},
    {"activePetId", "active_pet_id", &Preferences::active_pet_id},
    {"windowX", "window_x", &Preferences::window_x},
    {"windowY", "window_y", &Preferences::window_y},
    {"searchEngine", "search_engine", &Preferences::search_engine},
    {"customSearchUrl", "custom_search_url", &Preferences::custom_search_url},
    {"searchOpenMethod", "search_open_method", &Preferences::search_open_method},
    {"searchOpenApp", "search_open_app", &Preferences::search_open_app},
    {"screenshotShortcut", "screenshot_shortcut", &Preferences::screenshot_shortcut},
    {"customizationUrl", "customization_url", &Preferences::customization_url},
    {"devPetRegionOverlay", "dev_pet_region_overlay", &Preferences::dev_pet_region_overlay},
    {"petVisible", "pet_visible", &Preferences::pet_visible},
    {"clickThrough", "click_through", &Preferences::click_through},
    {"typingCompanionEnabled", "typing_companion_enabled", &Preferences::typing_companion_enabled},
}};

const StoredField* find_stored_field(std::string_view key);

// The code default: a missing row, the fallbacks and the data reset. Its
// contact address is the configured service base URL followed by "/contact".
Preferences default_preferences();

// The whole record, read under one hold of the database lock. A missing
// preferences row gives the code default; any read error fails the load.
Result<Preferences> load_preferences(Database& database);

Preferences preferences_or_default(Result<Preferences> loaded);

// The page's form: the record's keys in its order.
Json to_json(const Preferences& preferences);
Json to_json(const PetTask& task);
Json to_json(const WarmReminderRule& rule);

}  // namespace quillow::store

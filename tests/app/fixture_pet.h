#pragma once

// A pet of the page's test fixtures (web/tests/fixtures/clips), put into a
// running program's database and pets folder as adoption would.

#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quillow::testing {

inline constexpr const char* kFixturePetId = "5a1e2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Its idle clip's colour (web/scripts/make-fixture-clips.mjs).
inline const Json kFixtureSitColour = Json::array({244, 162, 89});

// The pet page's canvas pixel at the middle of the drawn body: [r, g, b, a],
// or an error text (a canvas that cannot be read names the reason).
inline constexpr const char* kPetBodyPixel = R"JS((() => {
  const c = document.querySelector('[data-testid="pet-canvas"]');
  if (!c || !c.width) return 'no canvas';
  try {
    const d = c.getContext('2d').getImageData(Math.floor(c.width / 2), Math.floor(c.height * 0.66), 1, 1).data;
    return Array.from(d);
  } catch (e) { return String(e); }
})())JS";

// The pet window's size around the sprite box the pet view laid out (24 px
// each side, 16 on top), once the view has one.
inline std::optional<std::pair<int, int>> pet_window_size(RunningApp& app, std::chrono::milliseconds timeout = 30s) {
  Json box;
  const bool laid_out = eventually(
      [&] {
        auto r = app.evaluate("/pet",
                              "(() => { const c = document.querySelector('[data-testid=\"pet-canvas\"]'); "
                              "return c ? [c.offsetWidth, c.offsetHeight] : null; })()",
                              2s);
        if (r && r->is_array()) box = *r;
        return r && r->is_array();
      },
      timeout, 200ms);
  if (!laid_out) return std::nullopt;
  return std::pair{box[0].get<int>() + 48, box[1].get<int>() + 16};
}

// Hides the control panel and waits until no window of the program titled as it
// is mapped: a panel hidden while start-up is still under way can come back.
inline bool hide_control_panel(RunningApp& app, std::chrono::milliseconds timeout = 10s) {
  return eventually(
      [&] {
        (void)app.invoke("/pets", "hide_control_panel_window");
        for (const auto& w : app.visible_windows())
          if (app.window_title(w.id).value_or("").find("Control Panel") != std::string::npos) return false;
        return true;
      },
      timeout, 500ms);
}

// `source_dir` is the repository's root.
inline void add_fixture_pet(const RunningApp& app, const std::filesystem::path& source_dir,
                            const char* id = kFixturePetId, const char* name = "Mochi") {
  namespace fs = std::filesystem;
  SQLite::Database db((app.roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
  SQLite::Statement insert(
      db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, ?2, 'adopted', 1, 1)");
  insert.bind(1, id);
  insert.bind(2, name);
  insert.exec();
  const fs::path fixtures = source_dir / "web/tests/fixtures/clips";
  for (const char* key : {"sit_idle", "typing"}) {
    fs::create_directories(app.pets_dir() / id);
    fs::copy(fixtures / key, app.pets_dir() / id / key, fs::copy_options::recursive);
  }
}

}  // namespace quillow::testing

#pragma once

#include <window/pet_window.h>

#include <core/router.h>
#include <store/database.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillow::window::testing {

inline constexpr const char* kPetA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kPetB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The seven windows over a recording shell, a migrated database and the
// pet window's commands on a router.
struct WindowApp {
  WindowApp();
  App& app() { return *t.app; }
  quillow::testing::RecordingShell& shell() { return t.shell; }

  // Runs a command as the page in `window` would; task commands are waited for.
  CommandResult call(const std::string& name, Json args = Json::object(), const std::string& window = "pet");
  std::string error_of(const std::string& name, Json args = Json::object(), const std::string& window = "pet");
  std::vector<std::string> event_names() const;
  std::vector<quillow::testing::RecordingShell::Event> events_named(const std::string& name) const;

  void add_pet(const std::string& id, const std::string& status = "adopted");
  // Marks the pet's row as a private pet of `user`.
  void set_owner(const std::string& id, const std::string& user);
  void set_preferences(const Json& patch);
  std::optional<std::string> saved_position();
  void set_saved_position(const std::string& value);
  void require_update();

  // Physical placement of a window, and its logical size.
  void place(const std::string& label, std::int32_t x, std::int32_t y, double width, double height);
  // The pet window of the current selection, shown by a ready pet view.
  std::uint64_t reveal(const std::string& pet_id = kPetA);

  quillow::testing::TestApp t;
  std::shared_ptr<store::Database> db;
  Router router;
  // Who the registered account hook says is signed in; none: nobody.
  std::optional<std::string> signed_in_user;
};

}  // namespace quillow::window::testing

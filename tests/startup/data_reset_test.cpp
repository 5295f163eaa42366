/*
 * Tests clear_all_app_data against a real database, pet folder and account session. The fixture
 * fills the database and the folder before each test, and the callbacks passed to the reset stand
 * in for media processing and the screenshot shortcut, recording what they are asked. A developer
 * build must hold processing, wait for running tasks, wipe the data, restore the defaults and exit
 * with 0; a release build or a wait that runs out must leave the data as it was.
 */
#include <app/data_reset.h>
#include <app/setup.h>

#include <auth/auth_controller.h>
#include <platform/credential_store.h>
#include <store/migrations.h>
#include <store/preferences.h>
#include <store/preferences_write.h>
#include <store/sqlite.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace quillow {
namespace {

using testing::TestApp;

class DataReset : public ::testing::Test {
 protected:
  void SetUp() override {
    register_program_state(*t_.app);
    // The application's state and the fixture share the database, so a test reads the same one
    // that the reset empties.
    database_ = t_.app->state().manage(store::init_database(*t_.app).value());
    // Setup registers the account session; the reset signs out through it.
    auth_ = t_.app->state().manage(std::make_shared<auth::AuthController>(credentials_));
    ASSERT_TRUE(store::save_preferences(*database_, Json{{"scale", 1.2}, {"launchAtLogin", false}}));
    ASSERT_TRUE(store::replace_tasks(*database_, {{.id = "task-1",
                                                   .title = "Feed",
                                                   .note = "",
                                                   .due_at_ms = 0,
                                                   .enabled = false,
                                                   .done = false,
                                                   .created_at_ms = 1}}));
    // The file lies two levels down, so removing the pets takes a recursive delete.
    pets_ = *t_.app->paths().pets_dir();
    std::filesystem::create_directories(pets_ / "0b5c1c9e-2f4a-4c55-9f43-3c1a4d7f3a10");
    std::ofstream(pets_ / "0b5c1c9e-2f4a-4c55-9f43-3c1a4d7f3a10" / "avatar.webp") << "x";
  }

  // A table name cannot be bound as an SQL parameter, so it is joined into the text; pass fixed
  // names, not input.
  std::int64_t count(const char* table) {
    return database_
        ->with_connection([&](store::Connection& c) -> Result<std::int64_t> {
          return c.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
        })
        .value();
  }

  TestApp t_;
  std::shared_ptr<platform::CredentialStore> credentials_ = platform::make_memory_credential_store();
  std::shared_ptr<auth::AuthController> auth_;
  std::shared_ptr<store::Database> database_;
  std::filesystem::path pets_;
};

TEST_F(DataReset, a_release_build_refuses_and_changes_nothing) {
  bool held = false;
  // Once true, held stays true, so a hold that was released again would still be noticed.
  auto refused = clear_all_app_data(*t_.app, false, {.hold_processing = [&](App&, bool on) { held = held || on; }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Clear all data is only available in developer builds.");
  EXPECT_FALSE(held);
  EXPECT_TRUE(std::filesystem::exists(pets_));
  EXPECT_EQ(count("tasks"), 1);
  EXPECT_EQ(store::load_preferences(*database_)->scale, 1.2);
  EXPECT_FALSE(t_.shell.exit_code());
}

TEST_F(DataReset, a_developer_build_returns_to_a_first_start_and_ends_the_program) {
  ASSERT_TRUE(credentials_->write("quillow", "session-bearer", "tok"));
  auto& auth = auth_;
  std::vector<bool> holds;
  std::string shortcut;
  auto reset = clear_all_app_data(*t_.app, true,
                                  {.hold_processing = [&](App&, bool on) { holds.push_back(on); },
                                   .running_processing_tasks = [](App&) { return 0u; },
                                   .register_screenshot_shortcut = [&](App&, const std::string& s) -> Result<> {
                                     shortcut = s;
                                     return {};
                                   }});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_FALSE(std::filesystem::exists(pets_));
  // The tables must outlive their rows: a dropped table would make the query fail instead of
  // counting 0.
  for (const char* table : {"pet_action", "pet", "reminder_rules", "tasks", "app_state"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
  EXPECT_EQ(count("preferences"), 1);
  auto prefs = store::load_preferences(*database_);
  ASSERT_TRUE(prefs) << prefs.error();
  auto defaults = store::default_preferences();
  EXPECT_EQ(prefs->scale, defaults.scale);
  EXPECT_EQ(prefs->screenshot_shortcut, defaults.screenshot_shortcut);
  EXPECT_FALSE(prefs->companion_chatter_enabled);
  EXPECT_FALSE(auth->read_bearer());
  EXPECT_EQ(shortcut, "CommandOrControl+Shift+S");
  // One hold and one release: the release comes even on the path that ends the program.
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
  EXPECT_EQ(t_.shell.exit_code(), 0);
}

TEST_F(DataReset, the_contact_page_after_a_reset_is_that_of_the_configured_service) {
  // Both trailing slashes must go before /contact is added, or the page address would hold a run
  // of slashes.
  t_.env.set("QUILLOW_SERVICE_BASE_URL", "https://service.example.test//");
  auto reset = clear_all_app_data(*t_.app, true, {.running_processing_tasks = [](App&) { return 0u; }});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(store::load_preferences(*database_)->customization_url, "https://service.example.test/contact");
}

TEST_F(DataReset, a_media_job_that_never_ends_stops_the_wait_with_an_error) {
  // The count stays at 1, so the 200 ms limit is what ends the wait. The hold must still be
  // released, and since the wait comes before the wipe, the task and the pets are untouched.
  std::vector<bool> holds;
  auto reset = clear_all_app_data(*t_.app, true,
                                  {.hold_processing = [&](App&, bool on) { holds.push_back(on); },
                                   .running_processing_tasks = [](App&) { return 1u; },
                                   .processing_wait_limit = std::chrono::milliseconds(200)});
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().starts_with("Clear all data gave up waiting")) << reset.error();
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
  EXPECT_EQ(count("tasks"), 1);
  EXPECT_TRUE(std::filesystem::exists(pets_));
}

}  // namespace
}  // namespace quillow

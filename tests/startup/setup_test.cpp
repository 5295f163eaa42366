/*
 * Runs setup_application on a test application with a recording shell and checks what it leaves
 * behind: the windows, the tray, the log lines, the update folder and the services in the
 * application's state. Commands later find their services and hooks in that state, so several
 * tests look them up the same way. Where a step fails, the tests fix whether setup stops, as with
 * a window, or goes on, as with the tray. What one program keeps in memory belongs to its App,
 * which the test with two programs in one process checks.
 */
#include <app/setup.h>

#include <app/boot.h>
#include <app/startup_snapshot.h>
#include <app/tray.h>
#include <action_lifecycle/poller.h>
#include <action_lifecycle/processing.h>
#include <action_lifecycle/runtime.h>
#include <action_lifecycle/services.h>
#include <app_updater/app_updater.h>
#include <auth/account_credits.h>
#include <auth/auth_controller.h>
#include <clip_files/staging_record.h>
#include <core/router.h>
#include <library/adoption.h>
#include <library/catalog_action.h>
#include <library/pet_avatar.h>
#include <library/pet_list_cache.h>
#include <library/private_playable_refresh.h>
#include <local_clips/lifecycle_hooks.h>
#include <local_clips/progress.h>
#include <store/database.h>
#include <store/pet_owner.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quillow {
namespace {

TEST(Setup, builds_the_seven_windows_in_order_with_only_the_control_panel_shown) {
  testing::TestApp t;
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_EQ(t.shell.window_order(), (std::vector<std::string>{"pet", "control-panel", "pet-menu", "pet-scale",
                                                              "pet-bubble", "screenshot", "screenshot-pin"}));
  for (const auto& label : t.shell.window_order()) {
    EXPECT_EQ(t.shell.window(label)->visible, label == "control-panel") << label;
  }
  EXPECT_TRUE(t.shell.has_tray("quillow-main"));
  EXPECT_NE(t.log_text().find(" [native] zonel-setup-enter\n"), std::string::npos);
}

TEST(Setup, first_window_that_fails_is_named_and_later_ones_are_not_built) {
  testing::TestApp t;
  // Two windows fail, the third and the sixth in the order. Setup must stop at the first, so the
  // error names pet-menu and just the two windows built before it exist.
  t.shell.failing_windows = {"pet-menu", "screenshot"};
  auto result = setup_application(*t.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window pet-menu creation failed: window creation refused");
  EXPECT_EQ(t.shell.window_order(), (std::vector<std::string>{"pet", "control-panel"}));
}

TEST(Setup, no_tray_host_is_logged_and_setup_goes_on) {
  testing::TestApp t;
  // A desktop without a tray must still get a working program, so the missing tray costs a log
  // line and not the setup.
  t.shell.tray_available = false;
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_NE(t.log_text().find("[native] tray-unavailable"), std::string::npos);
}

TEST(Setup, process_start_line_names_version_platform_and_executable) {
  auto line = process_start_line();
  // Holds for a Linux build on x86_64. The slash after exe= demands an absolute path, and the next
  // check ties the path to the name of the test program.
  EXPECT_TRUE(line.starts_with("[native] process-start version=2.4.6 os=linux arch=x86_64 exe=/")) << line;
  EXPECT_NE(line.find("quillow_startup_tests"), std::string::npos);
}

TEST(Setup, unknown_commands_are_refused_by_name) {
  testing::TestApp t;
  Router router;
  register_commands(router);
  std::optional<CommandResult> answer;
  // The refusal repeats the name as it was sent, capitals included, and the answer comes before
  // dispatch returns.
  router.dispatch(*t.app, {"Select_Pet", Json::object(), false, "pet", [&](CommandResult r) { answer = r; }});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "Command Select_Pet not found");
}

}  // namespace
}  // namespace quillow

namespace quillow {
namespace {

TEST(Setup, empties_the_update_cache_and_registers_an_idle_updater) {
  testing::TestApp t;
  auto updates = t.dir.path() / "local" / "com.quillow.desktop" / "updates";
  std::filesystem::create_directories(updates);
  // Stands for a download left by an earlier version: setup must delete the file but keep the
  // folder.
  std::ofstream(updates / "quillow-2.4.5.bin") << "stale";
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_TRUE(std::filesystem::is_directory(updates));
  EXPECT_TRUE(std::filesystem::is_empty(updates));
  auto updater = t.app->state().try_get<app_updater::AppUpdater>();
  ASSERT_TRUE(updater);
  Json state = updater->state();
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(state["currentVersion"], "2.4.6");
  EXPECT_FALSE(update_required(*t.app));
}

}  // namespace
}  // namespace quillow

namespace quillow {
namespace {

TEST(Setup, pet_window_is_prepared_hidden_transparent_and_receiving_input) {
  testing::TestApp t;
  ASSERT_TRUE(setup_application(*t.app));
  auto pet = t.shell.window("pet");
  ASSERT_TRUE(pet);
  EXPECT_FALSE(pet->visible);
  EXPECT_FALSE(pet->shadow);
  EXPECT_FALSE(pet->ignore_cursor);
  // Both colours are optional and are dereferenced below, so the test ends here if one is unset.
  ASSERT_TRUE(pet->window_color && pet->webview_color);
  EXPECT_EQ(pet->window_color->a, 0);
  EXPECT_EQ(pet->webview_color->a, 0);
  auto panel = t.shell.window("control-panel");
  EXPECT_EQ(panel->title, "");
  EXPECT_EQ(panel->webview_color->r, 245);
  EXPECT_EQ(t.shell.window("pet-bubble")->webview_color->a, 0);
  // No colour at all, in contrast to the bubble, whose colour is set with alpha 0.
  EXPECT_FALSE(t.shell.window("pet-menu")->webview_color);

  // Setup's own lines come in order: enter, then the pet window.
  std::string log = t.log_text();
  // A missing enter line gives npos, the largest value, so the comparison below fails for it too.
  auto enter = log.find("[native] zonel-setup-enter");
  auto prepared = log.find("[native] pet-window-prepared prepare=Ok(()) hit_test=Ok(())");
  ASSERT_NE(prepared, std::string::npos) << log;
  EXPECT_LT(enter, prepared);
}

// Every service and hook that commands look up in the application's state,
// as setup leaves them: a forgotten registration fails here instead of
// falling back at run time. (The file dialogs come from the Qt shell, not
// from setup; the app tests that save files cover them.)
TEST(Setup, registers_every_service_and_hook_that_commands_look_up) {
  testing::TestApp t;
  ASSERT_TRUE(setup_application(*t.app));
  auto& state = t.app->state();
  // These may be null when a registration is missing; the rows below test the pointer first, so
  // such a gap shows as a failed row and not a crash.
  auto services = state.try_get<action_lifecycle::RegisteredServices>();
  auto hooks = state.try_get<local_clips::ActionLifecycleHooks>();
  auto auth = state.try_get<auth::AuthController>();
  // Being registered is not enough for a set of hooks: the function inside must be filled too, so
  // those rows check both. The lambdas are called on the spot, to keep the looked-up pointer in a
  // local while it is tested.
  const std::pair<const char*, bool> registered[] = {
      {"Database", state.try_get<store::Database>() != nullptr},
      {"CatalogActionsCache", state.try_get<library::CatalogActionsCache>() != nullptr},
      {"StagingRecord", state.try_get<clip_files::StagingRecord>() != nullptr},
      {"clip hooks: pet library",
       [&] {
         auto library = state.try_get<local_clips::PetLibraryHooks>();
         return library && library->playable_zip_uploaded;
       }()},
      {"AppUpdater", state.try_get<app_updater::AppUpdater>() != nullptr},
      {"AuthController", state.try_get<auth::AuthController>() != nullptr},
      {"account: signed in", auth && auth->hooks().signed_in},
      {"account: private pet list cleared", auth && auth->hooks().clear_private_pet_list},
      {"account: control panel opener", auth && auth->hooks().open_control_panel_at},
      {"account: identity changed", auth && auth->hooks().identity_changed},
      {"account: signed-in user id",
       [&] {
         auto account = state.try_get<store::SignedInAccount>();
         return account && account->user_id;
       }()},
      {"RuntimeStates", state.try_get<action_lifecycle::RuntimeStates>() != nullptr},
      {"cloud task poller", action_lifecycle::cloud_task_poller(*t.app) != nullptr},
      {"lifecycle: pet list entry", services && services->services.listed_action},
      {"lifecycle: catalog lookup", services && services->services.catalog_has_action},
      {"lifecycle: source fetch", services && services->services.fetch_action_source},
      {"lifecycle: playable ZIP install", services && services->services.install_playable_zip},
      {"lifecycle: ZIP upload", services && services->services.spawn_zip_upload},
      {"lifecycle: clip progress", services && services->services.emit_clip_progress},
      {"clips: clip recorded", hooks && hooks->clip_recorded},
      {"clips: action reset", hooks && hooks->reset_action},
      {"adoption: selection republished",
       [&] {
         auto adoption = state.try_get<library::AdoptionHooks>();
         return adoption && adoption->republish_pet_selection;
       }()},
      {"playable refresh: busy check and install",
       [&] {
         auto refresh = state.try_get<library::PlayableRefreshHooks>();
         return refresh && refresh->action_busy && refresh->install_playable_zip_clip;
       }()},
      {"PetListCaches", state.try_get<library::PetListCaches>() != nullptr},
      {"AvatarSteps", state.try_get<library::AvatarSteps>() != nullptr},
      {"CreditsCache", state.try_get<auth::CreditsCache>() != nullptr},
      {"StartupState", state.try_get<StartupState>() != nullptr},
      {"PetExit", state.try_get<PetExit>() != nullptr},
      {"ProcessingGate", state.try_get<action_lifecycle::ProcessingGate>() != nullptr},
      {"ClipProgressThrottle", state.try_get<local_clips::ClipProgressThrottle>() != nullptr},
  };
  // Goes through the whole table without stopping, so one run names all the gaps.
  for (const auto& [name, present] : registered) EXPECT_TRUE(present) << name;
}

// Two programs built one after the other in one process: what the first
// keeps in memory between commands is not what the second starts with.
TEST(Setup, a_second_program_in_the_process_starts_from_clean_state) {
  constexpr const char* kPet = "0b5c1c9e-2f4a-4c55-9f43-3c1a4d7f3a10";
  testing::TestApp first;
  ASSERT_TRUE(setup_application(*first.app));
  App& a = *first.app;
  // From here to the exit the first program fills the caches, flags and snapshot that the table
  // further down inspects in the second.
  library::DesktopPetListItem pet{.id = kPet};
  library::replace_public_pet_list_cache(a, library::PackTier::free, {pet});
  library::store_private_pet_list_cache(a, library::build_pet_list_cache({pet}));
  // The error text marks this snapshot as the first program's. The second may hold a snapshot of
  // its own, so its mere presence proves nothing; the text does.
  StartupSnapshot marked;
  marked.pet_list_error = "the first program's";
  store_startup_snapshot(a, marked);
  a.state().get<auth::CreditsCache>().entry =
      auth::CreditsCache::Entry{"https://service.test", "user-ada", {true, 5}, std::chrono::steady_clock::now()};
  action_lifecycle::processing_gate(a).paused = true;
  local_clips::emit_local_clip_progress(a, kPet, "tease", "frames", 1, 2, false);
  // Records an exit with code 0 and leaves the application object usable; its state is read again
  // at the end.
  finish_pet_exit(a);
  ASSERT_EQ(first.shell.exit_code(), 0);

  testing::TestApp second;
  ASSERT_TRUE(setup_application(*second.app));
  const App& b = *second.app;
  const auto snapshot = stored_startup_snapshot(b);  // the second's own boot may have stored one
  // Rows are true for a clean start. The boot row asks for the opposite of emptiness: setup must
  // have moved the second program out of idle, which a start flag shared by the process could
  // prevent.
  const std::pair<const char*, bool> clean[] = {
      {"pet lists", library::pet_list_caches_empty(b) && !library::find_merged_pet(b, kPet)},
      {"start-up snapshot", !snapshot || snapshot->pet_list_error != marked.pet_list_error},
      {"boot started", boot_phase(b) != BootPhase::idle},
      {"credits", !b.state().get<auth::CreditsCache>().entry},
      {"processing gate",
       !action_lifecycle::processing_gate(b).paused && action_lifecycle::processing_gate(b).active == 0},
      {"clip progress", b.state().get<local_clips::ClipProgressThrottle>().last.empty()},
      {"pet exit", !b.state().get<PetExit>().finished},
  };
  for (const auto& [name, ok] : clean) EXPECT_TRUE(ok) << name;
  // And the first keeps its own.
  EXPECT_TRUE(library::find_merged_pet(a, kPet));
  EXPECT_TRUE(action_lifecycle::processing_gate(a).paused);
}

TEST(Setup, debug_forms_of_results) {
  EXPECT_EQ(debug_form(Result<>{}), "Ok(())");
  // A quote and a backslash each gain a backslash, and a newline becomes a backslash and an n, so
  // an error of several lines stays on one line of the log, where the pet window's results appear
  // in this form.
  EXPECT_EQ(debug_form(std::unexpected(std::string("say \"no\"\\\n"))), "Err(\"say \\\"no\\\"\\\\\\n\")");
}

}  // namespace
}  // namespace quillow

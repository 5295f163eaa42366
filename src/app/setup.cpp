/*
 * Assembles the program: register_commands fills the router, and setup_application builds the
 * state, the windows and the background work in a fixed order. Storage is opened and repaired
 * first, then shared state and hooks are registered, then the windows are created and prepared,
 * and the boot pipeline starts last. Steps the program cannot do without return an error that ends
 * setup; others, such as the tray or launch at login, are logged and passed over. The updater and
 * the data reset share one processing gate, through which both hold media jobs back.
 */
#include <app/setup.h>

#include <app/boot.h>
#include <app/data_reset.h>
#include <app/diagnostics.h>
#include <app/lifecycle_wiring.h>
#include <app/startup_snapshot.h>
#include <app/tray.h>
#include <action_lifecycle/commands.h>
#include <action_lifecycle/processing.h>
#include <app_updater/app_updater.h>
#include <app_updater/commands.h>
#include <auth/account_credits.h>
#include <auth/auth_controller.h>
#include <auth/commands.h>
#include <config/app_config.h>
#include <core/native_log.h>
#include <core/panic.h>
#include <core/router.h>
#include <core/text.h>
#include <library/catalog_action.h>
#include <library/catalog_commands.h>
#include <library/adoption.h>
#include <library/pet_avatar.h>
#include <library/pet_list_cache.h>
#include <local_clips/commands.h>
#include <local_clips/deletion.h>
#include <local_clips/export.h>
#include <local_clips/install.h>
#include <local_clips/progress.h>
#include <platform/credential_store.h>
#include <platform/paths.h>
#include <platform/update_installer.h>
#include <screenshot/capture.h>
#include <screenshot/commands.h>
#include <screenshot/global_shortcut.h>
#include <store/commands.h>
#include <store/migrations.h>
#include <store/pet_owner.h>
#include <store/preferences_write.h>
#include <store/startup_cleanup.h>
#include <window/links_and_input.h>
#include <window/pet_visibility.h>
#include <window/pet_window.h>

#include <cstdio>

namespace quillow {

std::string process_start_line() {
  auto exe = platform::executable_path();
  // An executable path that cannot be found shows as "?", so the line is written in any case.
  return "[native] process-start version=" + std::string(config::kVersion) +
         " os=linux arch=x86_64 exe=" + (exe ? exe->string() : std::string("?"));
}

namespace {

// The processing gate of the action lifecycle, shared by the update
// installation and the data reset.
void hold_processing(App& app, bool on) { action_lifecycle::processing_gate(app).paused.store(on); }
// Reads the same gate that hold_processing sets, so a caller that sets the hold first and then
// polls this count sees only the jobs still to be waited for.
unsigned running_processing(App& app) {
  return static_cast<unsigned>(action_lifecycle::processing_gate(app).active.load());
}

}  // namespace

void register_commands(Router& router) {
  register_diagnostic_commands(router);
  auth::register_commands(router);
  app_updater::register_commands(router);
  // The wait limit is not set here, so the reset keeps its default of 30 seconds.
  register_data_reset_command(router, {.hold_processing = hold_processing,
                                       .running_processing_tasks = running_processing,
                                       .register_screenshot_shortcut = screenshot::register_screenshot_shortcut});
  register_startup_snapshot_command(router);
  local_clips::register_commands(router);
  action_lifecycle::register_commands(router);
  // After a reload only the saved shortcut is offered for registration, whereas setup_application
  // passes the default as a second choice.
  store::register_commands(router, {.locale_saved = [](App& app) { (void)refresh_tray_menu(app); },
                                    .preferences_reloaded =
                                        [](App& app, const store::Preferences& preferences) {
                                          screenshot::register_screenshot_shortcut_later(
                                              app, {preferences.screenshot_shortcut});
                                        }});
  library::register_commands(router, {.update_startup_snapshot = update_startup_snapshot_from});
  window::register_commands(router);
  screenshot::register_commands(router);

  // The pet's exit takes two commands. This one only sends the request and reports a failure to
  // send it; finish_pet_exit runs as a task and answers without an error.
  router.add("request_pet_exit", RunKind::direct, [](Invocation& inv) -> CommandResult {
    auto sent = emit_pet_exit_request(inv.app);
    if (!sent) return command_error(sent.error());
    return nullptr;
  });
  router.add("finish_pet_exit", RunKind::task, [](Invocation& inv) -> CommandResult {
    finish_pet_exit(inv.app);
    return nullptr;
  });
}

namespace {

Result<> build_windows(App& app) {
  // Windows are created in the order of the records. The first failure stops the loop, and its
  // message names the window.
  for (const auto& record : config::window_records()) {
    auto created = app.windows().create_window(record);
    if (!created) {
      return std::unexpected("window " + std::string(record.label) + " creation failed: " + created.error());
    }
  }
  return {};
}

// A fresh updater state; the package cache of an earlier run is emptied first.
void register_app_updater(App& app) {
  if (auto dir = app.paths().updates_dir()) {
    std::error_code ec;
    // Errors here are not looked at: a folder that cannot be emptied or made does not stop the
    // start.
    std::filesystem::remove_all(*dir, ec);
    std::filesystem::create_directories(*dir, ec);
  }
  auto updater =
      app.state().manage(std::make_shared<app_updater::AppUpdater>(std::string(config::kVersion), app.update_gate()));
  updater->set_installer(platform::make_system_update_installer());
  // The updater lives in the application's state: it holds the application
  // weakly.
  std::weak_ptr<App> weak = clone_app_handle(app);
  // A strong handle in these hooks would form a ring from application to state to updater and
  // back, and none of them would be freed. Once the application is gone, the task count reads 0
  // and the hold does nothing. The last hook is given the application as an argument and needs no
  // handle.
  updater->set_hooks({.active_media_tasks =
                          [weak] {
                            auto a = weak.lock();
                            return a ? running_processing(*a) : 0u;
                          },
                      .set_install_pending =
                          [weak](bool on) {
                            if (auto a = weak.lock()) hold_processing(*a, on);
                          },
                      .show_control_panel = [](App& a) { (void)window::show_control_panel_window(a); }});
}

// The account session.
void register_auth_controller(App& app) {
  auth::auth_debug_log("init web_api_base=" + std::string(config::service_base_url()));
  auto controller = std::make_shared<auth::AuthController>(platform::make_system_credential_store());
  // The hooks are set before the controller enters the application's state, so code that finds it
  // there finds it complete.
  controller->set_hooks({.clear_private_pet_list = [](App& a) { library::clear_private_pet_list(a); },
                         .open_control_panel_at =
                             [](App& app, std::string_view tab) {
                               return window::open_control_panel_at(app, std::string(tab), std::nullopt);
                             },
                         .signed_in = action_lifecycle::spawn_teach_request_resume,
                         // The active pet may be another account's private pet now.
                         .identity_changed =
                             [](App& app) {
                               // Spawned so that the hook returns without waiting for the
                               // publication. The strong handle keeps the application alive until
                               // the job ends, and is let go with it.
                               app.runtime().spawn([handle = clone_app_handle(app)] {
                                 (void)window::publish_pet_selection_locked(*handle);
                               });
                             }});
  app.state().manage(std::move(controller));
  // Holds the function, not an id, so the account is looked up when asked for and follows later
  // sign-ins and sign-outs.
  app.state().manage(
      std::make_shared<store::SignedInAccount>(store::SignedInAccount{.user_id = auth::signed_in_user_id}));
}

}  // namespace

// Gives a result as one quoted piece of a log line. Control characters are escaped first, then
// quotes: the error no "pet" becomes Err("no \"pet\""), and success becomes Ok(()).
std::string debug_form(const Result<>& result) {
  if (result) return "Ok(())";
  std::string quoted;
  for (char c : escape_control(result.error())) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return "Err(\"" + quoted + "\")";
}

// Window and web view are separate layers, and both must be transparent for the desktop to show
// around the pet. The shadow's result is ignored; the two colours and the final hide decide what
// is returned.
Result<> prepare_pet_window(App& app) {
  WindowShell& shell = app.windows();
  if (auto r = shell.set_background_color("pet", Surface::window, kTransparent); !r) return r;
  if (auto r = shell.set_background_color("pet", Surface::webview, kTransparent); !r) return r;
  (void)shell.set_shadow("pet", false);
  return shell.hide("pet");
}

void prepare_pet_window_step(App& app) {
  // Without a pet window there is nothing to prepare; that is logged and setup goes on.
  if (!app.windows().has_window("pet")) {
    native_log(app, "[native] pet-window-missing-during-setup");
    return;
  }
  auto prepared = prepare_pet_window(app);
  // The pet receives mouse input until the page asks for pass-through.
  auto hit_test = app.windows().set_ignore_cursor_events("pet", false);
  // Both results are only logged, for example as prepare=Ok(()) hit_test=Ok(()), and neither stops
  // setup.
  native_log_string(
      app, "[native] pet-window-prepared prepare=" + debug_form(prepared) + " hit_test=" + debug_form(hit_test));
}

void prepare_companion_windows(App& app) {
  WindowShell& shell = app.windows();
  // Skips a window that does not exist, and colours the web view only when the window itself took
  // the colour.
  auto paint = [&shell](std::string_view label, Rgba color) {
    if (!shell.has_window(label)) return;
    if (shell.set_background_color(label, Surface::window, color)) {
      (void)shell.set_background_color(label, Surface::webview, color);
    }
  };
  if (shell.has_window("control-panel")) window::apply_control_panel_size(app);
  paint("control-panel", kControlPanelBackground);
  if (shell.has_window("control-panel")) (void)shell.set_title("control-panel", "");
  for (std::string_view label : {"pet-scale", "screenshot-pin", "pet-bubble"}) paint(label, kTransparent);
}

// Must run before the windows and the boot pipeline, which may use these states. The processing
// gate registered here is the one that hold_processing and running_processing look up.
void register_program_state(App& app) {
  library::register_pet_list_caches(app);
  library::register_avatar_steps(app);
  auth::register_credits_cache(app);
  register_startup_state(app);
  register_pet_exit(app);
  action_lifecycle::register_processing_gate(app);
  local_clips::register_clip_progress_throttle(app);
}

Result<> setup_application(App& app) {
  // The stored handle and the panic log come first, so that a failure in any later step can
  // already be recorded.
  store_app_handle(clone_app_handle(app));
  install_log_panic(app);
  native_log(app, "[native] zonel-setup-enter");

  auto database = store::init_database(app);
  if (!database) return std::unexpected("database initialization failed: " + database.error());
  // An install cut short puts its old clip back, and a deletion cut short
  // finishes, before stored paths are checked.
  if (auto pets = app.paths().pets_dir()) {
    local_clips::recover_interrupted_installs(*pets);
    local_clips::finish_interrupted_deletions(*pets, **database);
  }
  // Runs after the repairs above; a check made earlier could judge a clip that is about to be put
  // back or deleted.
  if (auto reconciled = store::reconcile_playable_paths(app, **database); !reconciled) {
    return std::unexpected("asset reconciliation failed: " + reconciled.error());
  }
  // The database is shared only now, so code that fetches it from the state sees stored paths that
  // were already reconciled.
  app.state().manage(*database);
  app.state().manage(std::make_shared<library::CatalogActionsCache>());
  register_program_state(app);
  if (auto swept = store::reconcile_webp_staging(app); !swept) {
    return std::unexpected("media reconciliation failed: " + swept.error());
  }

  // Staging files that a crash left beside exported files go, off the main thread.
  if (auto record = local_clips::set_up_staging_record(app); !record) return record;

  // Follows register_program_state because the updater's hooks read and set the processing gate.
  register_app_updater(app);
  register_auth_controller(app);
  store::clean_pet_folders(app, **database);
  // Window code reaches the tray and the pet list through these hooks, so they are set before any
  // window is created.
  window::set_window_hooks(app, {.refresh_tray = refresh_tray_menu, .pet_listed = [](App& a, std::string_view id) {
                                   return library::find_merged_pet(a, id).has_value();
                                 }});
  library::register_adoption_hooks(
      app, {.republish_pet_selection = [](App& a) { (void)window::publish_pet_selection_locked(a); }});
  // Comes after the pet list caches, the catalog cache and the auth controller are registered, as
  // resumed tasks may look up any of them.
  start_action_lifecycle_step(app);

  // The windows must exist before the preparation steps below, which pass over a missing window
  // instead of failing.
  if (auto built = build_windows(app); !built) return built;
  // The desktop belongs to the application, so its callback holds it weakly; a change reported
  // after the end is ignored.
  app.desktop().on_monitors_changed([weak = std::weak_ptr<App>(clone_app_handle(app))] {
    if (auto a = weak.lock()) window::keep_pet_on_screen(*a);
  });
  if (auto tray = create_tray(app); !tray) {
    // A bare X server has no tray host: the program goes on without the icon.
    native_log(app, "[native] tray-unavailable " + tray.error());
  }
  // Preferences that cannot be loaded are replaced by the defaults, so they do not stop the start.
  auto preferences = store::preferences_or_default(store::load_preferences(**database));
  // The saved shortcut, else the default; off the main thread, unlogged.
  screenshot::install_screenshot_shortcut(app, {.start_screenshot = screenshot::start_screenshot_flow});
  screenshot::register_screenshot_shortcut_later(
      app, {preferences.screenshot_shortcut, std::string(screenshot::kDefaultScreenshotShortcut)});
  if (auto applied = store::apply_launch_at_login(app, preferences.launch_at_login); !applied) {
    std::fprintf(stderr, "launch at login sync failed: %s\n", applied.error().c_str());
  }
  prepare_pet_window_step(app);
  prepare_companion_windows(app);
  window::spawn_typing_listener(app);
  // Last, because the pipeline shows the control panel, which by now has been created, sized and
  // painted.
  start_boot_once(app);
  return {};
}

}  // namespace quillow

/*
 * Wipes the program's stored data and then asks the main loop to end. The reset first holds new
 * media jobs back and waits for running ones, so that none writes into what is being deleted. It
 * then signs out, removes the pets folder, the pet list caches and the table contents, and writes
 * default preferences. Last it brings settings outside the database, the boot phase and the pet's
 * visibility in line. An error on the way returns early, with the steps before it already done.
 */
#include <app/data_reset.h>

#include <app/boot.h>
#include <app/startup_snapshot.h>
#include <auth/auth_controller.h>
#include <config/build_settings.h>
#include <core/router.h>
#include <library/pet_avatar.h>
#include <library/pet_list_cache.h>
#include <store/data_reset.h>
#include <store/preferences.h>
#include <store/preferences_write.h>
#include <window/window_state.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace quillow {
namespace {

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// Releases the processing hold whatever way the reset ends.
struct HoldScope {
  // Both are references, so the scope must not outlive the application or the hooks it was built
  // with.
  App& app;
  const DataResetHooks& hooks;
  HoldScope(App& a, const DataResetHooks& h) : app(a), hooks(h) {
    if (hooks.hold_processing) hooks.hold_processing(app, true);
  }
  ~HoldScope() {
    if (hooks.hold_processing) hooks.hold_processing(app, false);
  }
};

}  // namespace

Result<> clear_all_app_data(App& app, bool developer_build, const DataResetHooks& hooks) {
  if (!developer_build) return std::unexpected(std::string(kResetReleaseRefusal));

  HoldScope hold(app, hooks);
  // A media job that never ends must not hang the reset for good.
  const auto give_up = std::chrono::steady_clock::now() + hooks.processing_wait_limit;
  // The hold comes before the first count; otherwise a job could start just after the count read
  // zero. The count is read before the deadline is checked, so even a limit of zero passes when
  // nothing runs. An empty hook skips the wait.
  while (hooks.running_processing_tasks && hooks.running_processing_tasks(app) > 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(std::string(
          "Clear all data gave up waiting for a running media job to finish. Try again when it has ended."));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  {
    auto auth = auth::auth_controller(app);
    // Declared outside the inner block so that the pending removal outlives the lock and can be
    // waited for after the gate is free.
    std::optional<platform::PendingCredential<>> removal;
    {
      std::lock_guard gate(auth->session_gate());
      removal = auth::local_sign_out(app, *auth);
    }
    // Waited for outside the gate, and only so long.
    (void)removal->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }

  // An avatar step under way would write into the folder after it is gone.
  library::stop_pet_avatar_steps(app);
  auto pets = app.paths().pets_dir();
  if (!pets) return std::unexpected(pets.error());
  std::error_code ec;
  // The status is that of the entry itself: if the pets folder is a symbolic link, only the link
  // is removed and its target stays. A missing folder is no error.
  auto status = std::filesystem::symlink_status(*pets, ec);
  if (!ec && std::filesystem::exists(status)) {
    if (std::filesystem::is_directory(status)) {
      std::filesystem::remove_all(*pets, ec);
    } else {
      std::filesystem::remove(*pets, ec);
    }
    if (ec) return std::unexpected(ec.message());
  }

  library::unload_public_pet_list_caches(app);
  library::clear_private_pet_list(app);
  for (auto tier : {library::PackTier::free, library::PackTier::premium}) {
    if (auto path = library::public_pet_list_cache_path(app, tier)) std::filesystem::remove(*path, ec);
  }

  auto& database = app.state().get<store::Database>();
  if (auto cleared = store::clear_program_tables(database); !cleared) return cleared;
  const auto defaults = store::default_preferences();
  // Written after the tables are cleared, so that the clearing cannot take the new record away
  // again.
  if (auto written = store::write_preferences_record(database, defaults, now_unix_ms()); !written) return written;

  if (auto login = store::apply_launch_at_login(app, defaults.launch_at_login); !login) {
    std::fprintf(stderr, "launch at login reset: %s\n", login.error().c_str());
  }
  if (hooks.register_screenshot_shortcut) {
    if (auto shortcut = hooks.register_screenshot_shortcut(app, defaults.screenshot_shortcut); !shortcut) {
      std::fprintf(stderr, "screenshot shortcut %s: %s\n", defaults.screenshot_shortcut.c_str(),
                   shortcut.error().c_str());
    }
  }

  reset_boot_phase(app);
  clear_startup_snapshot(app);

  window::window_state(app).pet_shown.store(false);
  if (app.windows().has_window("pet")) (void)app.windows().hide("pet");

  app.main_loop().exit(0);
  return {};
}

void register_data_reset_command(Router& router, DataResetHooks hooks) {
  // Registered as a task because the reset can block: up to 30 seconds for media jobs by default,
  // then up to 5 more for the credential.
  router.add("clear_all_app_data", RunKind::task, [hooks = std::move(hooks)](Invocation& inv) -> CommandResult {
    if (auto reset = clear_all_app_data(inv.app, config::kDeveloperBuild, hooks); !reset) {
      return command_error(reset.error());
    }
    return nullptr;
  });
}

}  // namespace quillow

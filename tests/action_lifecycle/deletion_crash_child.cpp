// Puts a learned action in place (clip, raw video, cached source, row),
// says "ready" and deletes it through the program's wiring; then waits to
// be killed. The kill-loop test kills it at random moments, or names a step
// ("aside": the files are set aside, the row not written yet; "written":
// the row is written, the files not removed yet) where it kills itself.
#include <action_lifecycle/runtime.h>
#include <app/lifecycle_wiring.h>
#include <auth/auth_controller.h>
#include <clip_files/layout.h>
#include <library/catalog_action.h>
#include <local_clips/deletion.h>
#include <store/migrations.h>
#include <store/pet_actions.h>
#include <store/pets.h>
#include <store/sqlite.h>
#include <support/recording_shell.h>

#include <account_harness.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

// Prepares an App with a recording shell, a database and the wired deletion hooks, gives the pet a
// 300-frame clip with its companions and row, then calls delete_local_pet_action on it. The
// arguments are the pet id and a mode; any mode but "random" puts a probe around the reset hook,
// and there whatever is not "aside" acts as "written". Exit code 2 stands for bad arguments and 3
// for a failed preparation. Stdout carries "ready" once files and row exist, then "done" or
// "failed" with the error if the process lives that long.
int main(int argc, char** argv) {
  using namespace quillow;
  if (argc != 3) return 2;
  auto pet_id = store::PetId::parse(argv[1]);
  if (!pet_id) return 2;
  const std::string mode = argv[2];
  testing::RecordingShell shell;
  auto app = std::make_shared<App>(shell, AppPaths::resolve("com.quillow.desktop"));
  auto database = store::init_database(*app);
  if (!database) return 3;
  app->state().manage(*database);
  app->state().manage(std::make_shared<library::CatalogActionsCache>());
  app->state().manage(std::make_shared<auth::AuthController>(std::make_shared<testing::FakeCredentialStore>()));
  action_lifecycle::register_runtime_states(*app);
  action_lifecycle::register_lifecycle_services(*app, action_lifecycle_services());
  // A reference to the managed object, because the probe further down replaces one of its members;
  // a copy would leave the managed hooks unchanged.
  auto& hooks = *app->state().manage(std::make_shared<local_clips::ActionLifecycleHooks>(clip_lifecycle_hooks()));
  auto pet = store::pets_dir_path(*app, *pet_id);
  if (!pet) return 3;

  // Enough frames that removing the clip takes a while.
  const auto clip = *pet / "tease";
  fs::create_directories(clip);
  Json frames = Json::array();
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.webp", i);
    // The length 34 is given because the bytes contain zeros, and without it the string would stop
    // after the fifth byte. The RIFF size 0x1a is 26, which is 34 less the 8-byte header.
    std::ofstream(clip / name, std::ios::binary)
        << std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0", 34);
    frames.push_back(name);
  }
  std::ofstream(clip / "manifest.json")
      << Json{{"version", 1}, {"clipKey", "tease"}, {"fps", 8}, {"width", 1}, {"height", 1}, {"frames", frames}}.dump();
  std::ofstream(*pet / "tease.mp4") << "raw video";
  fs::create_directories(*pet / ".sources" / "tease");
  std::ofstream(*pet / ".sources" / "tease" / "source.mp4") << "cached source";
  auto stored = (*database)->with_connection([&](store::Connection& c) -> Result<> {
    SQLite::Statement pet_row(c,
                              "INSERT OR IGNORE INTO pet (id, name, status, created_at, updated_at) "
                              "VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    pet_row.bind(1, pet_id->str());
    pet_row.exec();
    if (auto ensured = store::ensure_pet_action_row(c, *pet_id, "tease"); !ensured) return ensured;
    // Fills the three columns whose null state the parent reads back, so a row cleared only in
    // part would show.
    SQLite::Statement paths(c,
                            "UPDATE pet_action SET playable_path = ?2, raw_url = 'https://cdn.example/tease.mp4', "
                            "task_id = '9b2f2c1e-1111-4a4a-9a9a-0000000000aa' WHERE pet_id = ?1");
    paths.bind(1, pet_id->str());
    paths.bind(2, (clip / "manifest.json").string());
    paths.exec();
    return {};
  });
  if (!stored) return 3;

  if (mode != "random") {
    auto real = hooks.reset_action;
    // The lambda owns a copy of the original hook taken before the member is overwritten; calling
    // through hooks here would recurse.
    hooks.reset_action = [real, mode](App& a, const std::string& p, const std::string& k,
                                      const local_clips::ClipFileSteps& files) {
      local_clips::ClipFileSteps probed = files;
      if (mode == "aside") {
        // The real step runs first, so the files have moved when the process dies, but control
        // never gets back to the reset. SIGKILL cannot be caught, so no destructor or flush tidies
        // up.
        probed.set_aside = [&files] {
          auto aside = files.set_aside();
          std::raise(SIGKILL);
          return aside;
        };
      } else {
        probed.remove = [&files] {
          std::raise(SIGKILL);
          return files.remove();
        };
      }
      return real(a, p, k, probed);
    };
  }
  // Flushed before the deletion begins, since a piped stdout is fully buffered and would hold the
  // line back.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  auto deleted = local_clips::delete_local_pet_action(*app, pet_id->str(), "tease");
  std::fputs(deleted ? "done\n" : ("failed " + deleted.error() + "\n").c_str(), stdout);
  std::fflush(stdout);
  // Keeps the process alive after a finished deletion, so that the parent's signal is still what
  // ends it and not a normal exit.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

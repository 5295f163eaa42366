// Installs clips of one action over and over until it is killed. The
// kill-loop test starts it with its data folders in the environment.
#include "clip_fixtures.h"

#include <clip_files/layout.h>
#include <local_clips/install.h>

#include <store/migrations.h>
#include <store/pets.h>
#include <store/sqlite.h>
#include <support/recording_shell.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  using namespace quillow;
  if (argc != 2) return 2;
  auto pet_id = store::PetId::parse(argv[1]);
  if (!pet_id) return 2;
  testing::RecordingShell shell;
  auto app = std::make_shared<App>(shell, AppPaths::resolve("com.quillow.desktop"));
  auto database = store::init_database(*app);
  if (!database) return 3;
  app->state().manage(*database);
  auto added = (*database)->with_connection([&](store::Connection& c) -> Result<> {
    SQLite::Statement insert(c,
                             "INSERT OR IGNORE INTO pet (id, name, status, created_at, updated_at) "
                             "VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, pet_id->str());
    insert.exec();
    return {};
  });
  if (!added) return 3;
  auto pet = store::pets_dir_path(*app, *pet_id);
  if (!pet) return 3;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (unsigned generation = 0;; ++generation) {
    auto folder = clip_files::new_work_folder_path(*pet) / "frames";
    const auto tag = std::to_string(generation);
    // Every frame carries the generation, and so does the manifest's task
    // id: a mixed clip is detected after a kill.
    local_clips::testing::write_clip(folder, "tease", 3 + generation % 5, tag, tag);
    auto installed = local_clips::install_processed_clip({.pet_folder = *pet,
                                                          .clip_key = "tease",
                                                          .finished_folder = folder,
                                                          .app = app.get(),
                                                          .pet_id = *pet_id,
                                                          .raw_url = "https://v/" + tag + ".mp4",
                                                          .clear_task_id = true});
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
      return 4;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder.parent_path(), ec);
  }
}

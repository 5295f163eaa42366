// Time and peak memory of the clip listing and of a package installation,
// each beside a baseline measured in the same process. Run one case per
// process (bench/local_clips_bench.sh) so the peak resident size is its own:
//   local_clips_bench list | install <MiB>
#include <clip_files/layout.h>
#include <clip_files/manifest.h>
#include <clip_files/playable_zip.h>
#include <clip_files/zip_writer.h>
#include <local_clips/install.h>
#include <local_clips/listing.h>

#include <store/migrations.h>
#include <store/sqlite.h>
#include <support/recording_shell.h>
#include <support/temp_env.h>

#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using namespace quillow;
using Clock = std::chrono::steady_clock;

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark that never
// falls, so a later reading includes the peak of everything done before it.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// anything reads it back or measures it.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the same bytes for each frame and records the file names in the manifest, which is
// written last, once its frame list is complete.
void write_clip(const std::filesystem::path& folder, const std::string& key, std::size_t frames,
                std::size_t frame_bytes) {
  clip_files::Manifest m{.clip_key = key, .fps = 12, .width = 512, .height = 512};
  // The explicit length of 16 is needed because the literal holds NUL bytes: without it the string
  // would end after "RIFF\x10".
  std::string frame = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
  // Pads with 'x' up to the wanted size; a frame_bytes below 16 would cut into the header instead.
  frame.resize(frame_bytes, 'x');
  for (std::size_t i = 0; i < frames; ++i) {
    m.frames.push_back(clip_files::frame_file_name(i));
    write_file(folder / m.frames.back(), frame);
  }
  (void)clip_files::write_manifest(folder, m);
}

int bench_list() {
  testing::TempDir dir;
  const auto pet = dir.path() / "pet";
  // 200 clips x 24 frames x 20000 bytes come to 96 MB of frames, besides the manifests.
  for (int i = 0; i < 200; ++i) write_clip(pet / fmt::format("clip_{:03}", i), fmt::format("clip_{:03}", i), 24, 20000);
  // Baseline: walk the same files and read each file's size.
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pet)) {
      if (e.is_regular_file()) bytes += e.file_size();
    }
    const double walk = ms_since(start);
    start = Clock::now();
    auto clips = local_clips::scan_clip_folders(pet);
    const double listed = ms_since(start);
    // The first round only warms the file system caches for both walks; its times are dropped.
    if (round == 1) {
      fmt::print(
          "list 200 clips x 24 frames: {:.1f} ms (baseline walk+stat {:.1f} ms), {} clips, peak RSS {:.1f} MiB\n",
          listed, walk, clips.size(), peak_rss_mib());
    }
    (void)bytes;
  }
  return 0;
}

int bench_install(int mib) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  // Has to come before AppPaths::resolve, so that the app's data lands in the temporary directory,
  // where the pet path built below expects it.
  env.set("XDG_DATA_HOME", (dir.path() / "data").string());
  testing::RecordingShell shell;
  auto app = std::make_shared<App>(shell, AppPaths::resolve("com.quillow.desktop"));
  auto database = store::init_database(*app);
  if (!database) return 1;
  app->state().manage(*database);
  (void)(*database)->with_connection([](store::Connection& c) -> Result<> {
    // The id must equal the one parsed below, which also names the pet's folder.
    c.exec(
        "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES "
        "('0f8fad5b-d9cb-469f-a165-70867728950e', 'Mochi', 'adopted', 1, 1)");
    return {};
  });
  auto pet_id = store::PetId::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  const auto pet = dir.path() / "data" / "com.quillow.desktop" / "pets" / pet_id.str();
  // A package of `mib` MiB: frames of 100 KiB, stored.
  const std::size_t frames = static_cast<std::size_t>(mib) * 1024 / 100;
  // For 10 MiB, 10 * 1024 / 100 rounds down to 102 frames of 102336 bytes each, so the package
  // comes out slightly under the size asked for.
  write_clip(dir.path() / "source" / "tease", "tease", frames, 100 * 1024 - 64);
  const auto package = pet / ".zip-bench";
  std::filesystem::create_directories(pet);
  if (!clip_files::build_action_zip(package, "tease", dir.path() / "source" / "tease")) return 1;
  // Read after the source frames and the zip were made, so their cost is already in this figure;
  // the final peak exceeds it only if extraction or installation needs more.
  const double rss_before = peak_rss_mib();

  auto start = Clock::now();
  std::filesystem::copy_file(package, dir.path() / "copy.zip");
  const double copy = ms_since(start);

  // One timer spans both extraction and installation, so the printed time is their sum.
  start = Clock::now();
  auto extracted = clip_files::read_playable_zip_file(package, pet / ".extract-bench", "tease");
  if (!extracted) {
    fmt::print("extract failed: {}\n", extracted.error());
    return 1;
  }
  // Takes over the folder the extraction returned; the app and pet id are those of the database
  // row inserted above.
  auto installed = local_clips::install_frame_directory(
      {.pet_folder = pet, .clip_key = "tease", .finished_folder = *extracted, .app = app.get(), .pet_id = pet_id});
  const double install = ms_since(start);
  if (!installed) return 1;
  fmt::print(
      "install {} MiB package ({} frames): {:.0f} ms (baseline file copy {:.0f} ms), peak RSS {:.1f} MiB "
      "(before extraction {:.1f} MiB)\n",
      mib, frames, install, copy, peak_rss_mib(), rss_before);
  return 0;
}

}  // namespace

// Exit codes: 0 when a case ran, 1 when an installation step failed, 2 for wrong usage, which
// includes "install" without a size.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "list") return bench_list();
  if (argc >= 3 && std::string(argv[1]) == "install") return bench_install(std::atoi(argv[2]));
  fmt::print("usage: local_clips_bench list | install <MiB>\n");
  return 2;
}

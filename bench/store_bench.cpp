// Time and peak memory of the local store's start-up and preference writes.
// Run each benchmark in a process of its own (bench/store_bench.sh) so that
// the peak resident size belongs to it.
#include <store/commands.h>
#include <store/migrations.h>
#include <store/preferences_write.h>
#include <store/sqlite.h>

#include <support/temp_env.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using namespace quillow;

// The process's peak resident size so far.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A fresh file each time: open, pragmas, every migration, close.
void open_and_migrate_fresh_database(benchmark::State& state) {
  const double start_rss = peak_rss_mib();
  testing::TempDir dir;
  int n = 0;
  for (auto _ : state) {
    const auto path = dir.path() / ("fresh-" + std::to_string(n++) + ".sqlite3");
    auto connection = store::open_database(path);
    if (!connection || !store::run_migrations(**connection, path)) state.SkipWithError("migration failed");
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_at_start_MiB"] = start_rss;
}
BENCHMARK(open_and_migrate_fresh_database)->Unit(benchmark::kMillisecond);

// An existing database at version 12: checksums, backup, the migrations after it.
void migrate_older_database(benchmark::State& state) {
  const double start_rss = peak_rss_mib();
  testing::TempDir dir;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = dir.path() / ("older-" + std::to_string(n++) + ".sqlite3");
    {
      auto connection = store::open_database(path);
      (void)store::run_migrations(**connection, path, store::builtin_migrations().first(12));
    }
    state.ResumeTiming();
    auto connection = store::open_database(path);
    if (!connection || !store::run_migrations(**connection, path)) state.SkipWithError("migration failed");
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_at_start_MiB"] = start_rss;
}
BENCHMARK(migrate_older_database)->Unit(benchmark::kMillisecond);

struct PatchFixture {
  PatchFixture() {
    t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config").string());
    database = store::init_database(*t.app).value();
    t.app->state().manage(database);
  }
  testing::TestApp t;
  std::shared_ptr<store::Database> database;
};

Json patch_number(int i) {
  switch (i % 4) {
    case 0: return {{"scale", 0.5 + (i % 10) / 10.0}};
    case 1: return {{"locale", i % 8 ? "de" : "en"}};
    case 2: return {{"petVisible", i % 8 == 2}};
    default: return {{"sleepAfterSeconds", 60 + i}, {"windowX", i}};
  }
}

// 1,000 transactions of save_preferences alone.
void save_1000_preference_patches(benchmark::State& state) {
  const double start_rss = peak_rss_mib();
  PatchFixture f;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      if (!store::save_preferences(*f.database, patch_number(i))) state.SkipWithError("save failed");
    }
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_at_start_MiB"] = start_rss;
}
BENCHMARK(save_1000_preference_patches)->Unit(benchmark::kMillisecond);

// 1,000 patch_preferences commands through the router: save, reload, start
// at login re-applied (one file operation each) and the event.
void route_1000_patch_commands(benchmark::State& state) {
  const double start_rss = peak_rss_mib();
  PatchFixture f;
  Router router;
  store::register_commands(router);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      router.dispatch(*f.t.app,
                      {"patch_preferences", {{"patch", patch_number(i)}}, false, "control-panel", [&](CommandResult r) {
                         ok = r.has_value();
                       }});
      if (!ok) state.SkipWithError("patch failed");
    }
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_at_start_MiB"] = start_rss;
}
BENCHMARK(route_1000_patch_commands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

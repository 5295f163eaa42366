/*
 * Carries out an update run: finds the release, reuses a cached package or downloads one, verifies
 * it, waits for media work, closes the database and calls the installer. The operation flag is
 * held for the whole run by `RunScope`. A package is cached beside a file with its digest, both
 * named after the version. Each stage is published as updater state, and the local copy is read
 * again after a download because the progress events change only the shared one.
 */
#include <app_updater/semver.h>
#include <app_updater/update_flow.h>

#include <core/ascii.h>
#include <core/crypto.h>
#include <core/file_read.h>
#include <platform/atomic_file.h>
#include <platform/update_installer.h>
#include <store/database.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

namespace quillow::app_updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::string io_text(const std::error_code& ec) { return ec.message(); }

// `symlink_status` does not follow links, so a link to a regular file gives false, as does a
// missing path.
bool is_regular_not_link(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::is_regular_file(st);
}

// A stored digest is 64 hex digits and perhaps a line break.
constexpr std::size_t kDigestFileMaxBytes = 4096;

// Evens out case and surrounding blanks, so that only the digits decide the comparison.
std::string normalized_digest(std::string text) { return ascii_lower(trim_blanks(text)); }

// Cleans up on each way out of the run: withdraws the pending mark if it is still set, then frees
// the operation flag. Create it only after `try_begin_operation` has succeeded, or it would free
// another run's flag.
struct RunScope {
  AppUpdater& updater;
  bool install_pending = false;
  void set_pending(bool on) {
    install_pending = on;
    if (updater.hooks().set_install_pending) updater.hooks().set_install_pending(on);
  }
  ~RunScope() {
    if (install_pending) set_pending(false);
    updater.end_operation();
  }
};

}  // namespace

// Version 1.4.0 gives "quillow-1.4.0.bin" and "quillow-1.4.0.sha256".
UpdateCachePaths update_cache_paths(const std::filesystem::path& dir, std::string_view version) {
  auto base = "quillow-" + std::string(version);
  return {dir / (base + ".bin"), dir / (base + ".sha256")};
}

// Hashes in pieces of 64 KiB, so the size of the package does not matter for memory. The last,
// short read sets the stream's fail state but still delivers bytes, which is why `gcount` is used:
// 100000 bytes arrive as 65536 and 34464. `bad` then tells a read error from the normal end.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("Cannot read " + file.string());
  Sha256Stream digest;
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0) digest.add(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return std::unexpected("Cannot read " + file.string());
  return digest.finish_hex();
}

// Hashes the file again rather than relying on an earlier result. An unreadable file and a wrong
// digest give the same message.
std::expected<void, std::string> verify_cached_update(const CachedUpdatePackage& package) {
  auto digest = sha256_file_hex(package.path);
  if (!digest || *digest != package.sha256_hex) {
    return std::unexpected(std::string("Downloaded update failed integrity check."));
  }
  return {};
}

// Each failure before the handover leaves through `fail`, which publishes the error and returns
// its text; `RunScope` does the clean-up.
std::expected<AppUpdateState, std::string> run_release_update(App& app, const ReleaseChannel& channel) {
  auto& updater = app.state().get<AppUpdater>();
  if (!updater.try_begin_operation()) return std::unexpected(std::string(kOperationInProgress));
  RunScope scope{updater};

  // Starts from the shared state, so the version and notes from the last check stay visible while
  // this run checks again.
  auto state = updater.state();
  if (state.current_version.empty()) state = updater.initial_state();
  state.status = "checking";
  state.error.reset();
  state.downloaded_bytes = 0;
  state.total_bytes.reset();
  emit_app_update_state(app, state);

  auto fail = [&](std::string text) -> std::expected<AppUpdateState, std::string> {
    state.status = "error";
    state.error = text;
    emit_app_update_state(app, state);
    return std::unexpected(std::move(text));
  };

  if (auto extras = fetch_release_manifest_extras(app, channel, state); !extras) return fail(extras.error());
  auto found = channel.check(state.current_version);
  if (!found) return fail(found.error());
  // Finding no release is a normal result: the details of the earlier offer are cleared and the
  // state is returned as a value.
  if (!*found) {
    state.status = "upToDate";
    state.version.reset();
    state.release_notes.reset();
    state.published_at.reset();
    state.error.reset();
    return emit_app_update_state(app, state);
  }
  const Release release = **found;
  if (state.minimum_supported_version && !trim_blanks(*state.minimum_supported_version).empty()) {
    auto below = version_is_lower(release.version, *state.minimum_supported_version);
    // Refuses a release whose version cannot be compared, too.
    if (!below || *below) {
      return fail("The published release " + release.version + " is below the minimum supported version " +
                  *state.minimum_supported_version + ".");
    }
  }
  state.version = release.version;
  state.release_notes = release.notes;
  state.published_at = release.pub_date ? format_published_at(*release.pub_date) : std::nullopt;

  auto dir = app.paths().updates_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // The helper uses an error code of its own, so `ec` still holds the outcome of
  // `create_directories` here.
  if (is_regular_not_link(*dir) || ec) return fail(ec ? io_text(ec) : "Cannot use " + dir->string());
  // The final dot separates versions: for 1.2.1, "quillow-1.2.10.bin" does not match and is
  // removed.
  const auto keep_prefix = "quillow-" + release.version + ".";
  // A link to a directory fails this test, so the clean-up does not empty the link's target.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(*dir, ec))) {
    // Names are collected first, because deleting during the iteration leaves it unspecified
    // whether the iterator notices. A leftover that cannot be deleted does not stop the run.
    std::vector<std::filesystem::path> stale;
    for (auto it = std::filesystem::directory_iterator(*dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      if (!it->path().filename().string().starts_with(keep_prefix)) stale.push_back(it->path());
    }
    if (ec) return fail(io_text(ec));
    for (const auto& p : stale) std::filesystem::remove_all(p, ec);
  }

  const auto paths = update_cache_paths(*dir, release.version);
  std::optional<CachedUpdatePackage> package;
  // Both files must exist; a package without its digest is downloaded again. On a mismatch both
  // are deleted and `package` stays empty, which leads to the download below.
  if (is_regular_not_link(paths.package) && is_regular_not_link(paths.digest)) {
    auto stored = read_whole_file(paths.digest, kDigestFileMaxBytes);
    if (!stored) return fail(stored.error());
    auto actual = sha256_file_hex(paths.package);
    if (!actual) return fail(actual.error());
    if (normalized_digest(*stored) == *actual) {
      package = CachedUpdatePackage{release.version, paths.package, *actual};
    } else {
      std::filesystem::remove(paths.package, ec);
      std::filesystem::remove(paths.digest, ec);
    }
  }

  if (!package) {
    state.status = "downloading";
    state.downloaded_bytes = 0;
    state.total_bytes.reset();
    state.error.reset();
    emit_app_update_state(app, state);

    // The download gets a name of its own, so the final name appears only after the signature has
    // been checked.
    auto part = paths.package;
    part += ".part";
    // Set one interval back, so the first progress report is published at once.
    auto last = Clock::now() - kProgressInterval;
    DownloadProgress latest;
    // Starts from the shared state and changes only the byte counts; the local `state` keeps its
    // zeros until it is read again below.
    auto publish_progress = [&](const DownloadProgress& p) {
      auto shared = updater.state();
      shared.downloaded_bytes = p.downloaded;
      shared.total_bytes = p.total;
      emit_app_update_state(app, shared);
    };
    auto downloaded = channel.download(release, part, [&](const DownloadProgress& p) {
      latest = p;
      // At most about ten events a second; the final figures follow below.
      if (Clock::now() - last < kProgressInterval) return;
      last = Clock::now();
      publish_progress(p);
    });
    if (!downloaded) {
      std::filesystem::remove(part, ec);
      return fail(downloaded.error());
    }
    // Publishes the last figures, which the interval may have held back.
    publish_progress(latest);
    if (auto verified = channel.verify(release, part); !verified) {
      std::filesystem::remove(part, ec);
      return fail(verified.error());
    }
    auto digest = sha256_file_hex(part);
    if (!digest) return fail(digest.error());
    // The package is renamed before its digest is written. If the program stops in between, the
    // next run finds no digest and downloads again instead of using a half-finished cache entry.
    std::filesystem::rename(part, paths.package, ec);
    if (ec) return fail(io_text(ec));
    if (auto written = platform::write_file_atomically(paths.digest, *digest); !written) return fail(written.error());
    package = CachedUpdatePackage{release.version, paths.package, *digest};
    if (auto ok = verify_cached_update(*package); !ok) return fail(ok.error());
    state = updater.state();
  }

  if (package->version != release.version) {
    return fail("Downloaded update package does not match the target version.");
  }
  // Cached and fresh packages both pass here, so the bytes are hashed again close to the
  // installation.
  if (auto ok = verify_cached_update(*package); !ok) return fail(ok.error());
  // The digest file only says the bytes did not change by accident: the
  // signature is checked over the exact bytes before every install.
  if (auto verified = channel.verify(release, package->path); !verified) {
    std::filesystem::remove(paths.package, ec);
    std::filesystem::remove(paths.digest, ec);
    return fail(verified.error());
  }

  state = updater.state();
  state.status = "preparingInstall";
  state.error.reset();
  emit_app_update_state(app, state);
  // Set before the wait, so that new media jobs are held off while the running ones finish.
  scope.set_pending(true);
  // Looks every 50 ms with no time limit. Without the hook there is nothing to wait for.
  while (updater.hooks().active_media_tasks && updater.hooks().active_media_tasks() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  state.status = "installing";
  emit_app_update_state(app, state);

  auto& database = store::database_state(app);
  // The database is closed before the installer runs, and both failure paths reopen it so the
  // program can go on working.
  if (auto closed = store::close_database_for_update(database); !closed) {
    (void)store::reopen_database(database);
    return fail(closed.error());
  }
  auto installer = updater.installer();
  // A missing installer becomes an ordinary error and takes the same way back as a failed
  // installation.
  auto installed = installer
                       ? installer->install(package->path)
                       : std::expected<void, std::string>(std::unexpected(std::string("No installer is available.")));
  if (!installed) {
    (void)store::reopen_database(database);
    // Lets media work resume before the error is published. It also resets the scope's mark, so
    // the destructor does not call the hook a second time.
    scope.set_pending(false);
    return fail(installed.error());
  }
  app.main_loop().exit(0);
  // The program ends on the main thread; should it stay up, it stays usable.
  (void)store::reopen_database(database);
  return updater.state();
}

}  // namespace quillow::app_updater

#include "minisign_tool.h"
#include "standin_process.h"

#include <app_updater/app_updater.h>
#include <app_updater/update_flow.h>
#include <platform/update_installer.h>
#include <store/database.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quillow::app_updater {
namespace {

using namespace quillow::testing;

// Records what it was handed; its answer can be made a failure.
class FakeInstaller final : public platform::UpdateInstaller {
 public:
  // Takes the lock because a run may call this from another thread than the test's.
  std::expected<void, std::string> install(const std::filesystem::path& package) override {
    std::lock_guard lock(mutex);
    // Keeps the file's content and not its path, so tests compare the bytes as they were at
    // hand-over even if the file changes later.
    installed.push_back(read_file(package));
    // An empty callback serves as a probe: it succeeds on an open database, so a failure here
    // means the database was closed. Without a database set, the flag becomes false.
    database_closed_during_install =
        database && !database->with_connection([](store::Connection&) -> Result<> { return {}; });
    // Checked after recording, so a failed installation leaves an entry in the list too.
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> installed;
  // Stays in force for each later call until a test resets it.
  std::optional<std::string> failure;
  std::shared_ptr<store::Database> database;
  bool database_closed_during_install = false;
};

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.env.set("QUILLOW_DOWNLOAD_HOST", standin_.https_base());
    // The key goes in as the Base64 of the whole key file, one of the two forms the key parser
    // accepts.
    t_.env.set("QUILLOW_UPDATE_PUBKEY", keys_.public_key_base64());
    t_.env.set("QUILLOW_CA_BUNDLE", (test_ca_dir() / "ca.pem").string());
    // Cleared in both spellings, since HTTP libraries may read either, so that requests to the
    // loopback server are not sent through the machine's proxy.
    t_.env.set("HTTPS_PROXY", std::nullopt);
    t_.env.set("https_proxy", std::nullopt);
    updater_ = t_.app->state().manage(std::make_shared<AppUpdater>("2.4.6", t_.app->update_gate()));
    updater_->set_installer(installer_);
    // The hooks may run on the thread of a background run, which is why the values they touch are
    // atomic.
    updater_->set_hooks({.active_media_tasks = [this] { return media_tasks_.load(); },
                         .set_install_pending = [this](bool on) { install_pending_ = on; },
                         .show_control_panel = [this](App&) { ++panel_shown_; }});
    auto db_path = t_.dir.path() / "quillow.sqlite3";
    // A database that fails to open makes value() throw, which ends the setup. The same object
    // goes to the app, whose updater closes it, and to the installer, which observes that.
    database_ = std::make_shared<store::Database>(db_path, std::move(store::open_database(db_path).value()));
    t_.app->state().manage(database_);
    installer_->database = database_;
  }

  // Publishes `version` with a package of `bytes`, signed unless a
  // signature text is given.
  void publish(const std::string& version, const std::string& bytes, const Json& extra = Json::object(),
               const std::string& package_query = "", std::optional<std::string> signature = std::nullopt) {
    // The same name serves for the local file, the upload and the manifest's address: "2.5.0"
    // gives "quillow-2.5.0.bin".
    auto name = "quillow-" + version + ".bin";
    auto file = pkg_dir_.path() / name;
    write_file(file, bytes);
    // value_or evaluates its argument in any case, so the tool signs the file even when a given
    // signature takes the place of the result.
    auto sig = signature.value_or(base64(keys_.sign(file)));
    // The query is appended as it is, so it has to begin with "&". A failed ASSERT leaves just
    // this helper, and the calling test goes on.
    ASSERT_EQ(post_octets(standin_.https_base() + "/__standin/update-package?name=" + name + package_query, bytes,
                          test_ca_dir() / "ca.pem"),
              200);
    Json manifest = {{"version", version},
                     {"notes", "Faster pets."},
                     {"pub_date", "2025-01-15T08:30:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", standin_.https_base() + "/download/desktop/packages/" + name}, {"signature", sig}}}}}};
    // Merges at the top level: a member in `extra` replaces one of the same name or is added, as
    // with `minimumSupportedVersion`.
    manifest.update(extra);
    set_manifest(manifest.dump());
  }
  void set_manifest(const std::string& body) {
    ASSERT_EQ(plain_request("POST", standin_.https_base() + "/__standin/update-manifest", body).status, 200);
  }

  // Lists the published statuses with immediate repeats collapsed. A test that looks at a later
  // run passes the event count taken before it as `from`.
  std::vector<std::string> statuses(std::size_t from = 0) const {
    std::vector<std::string> out;
    auto events = t_.shell.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name == "app-update-state" && (out.empty() || out.back() != e.payload["status"])) {
        out.push_back(e.payload["status"]);
      }
    }
    return out;
  }
  std::filesystem::path updates_dir() const { return *t_.app->paths().updates_dir(); }

  TestApp t_;
  StandIn standin_;
  MinisignTool keys_;
  TempDir pkg_dir_;
  std::shared_ptr<AppUpdater> updater_;
  std::shared_ptr<FakeInstaller> installer_ = std::make_shared<FakeInstaller>();
  std::shared_ptr<store::Database> database_;
  std::atomic<unsigned> media_tasks_{0};
  std::atomic<bool> install_pending_{false};
  std::atomic<int> panel_shown_{0};
};

TEST_F(UpdateFlow, check_reports_up_to_date_available_and_the_release_details) {
  publish("2.4.6", "same");
  auto same = check_release_update(*t_.app, configured_release_channel(), true);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->status, "upToDate");

  // Replaces the manifest published above, so the next check sees 2.5.0 in place of 2.4.6.
  publish("2.5.0", "newer");
  auto newer = check_release_update(*t_.app, configured_release_channel(), true);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(newer->status, "available");
  EXPECT_EQ(newer->version, "2.5.0");
  EXPECT_EQ(newer->release_notes, "Faster pets.");
  // The manifest's "2025-01-15T08:30:00Z" comes out reformatted: no leading zero on the hour, a
  // fraction of a second, and the offset written out in full.
  EXPECT_EQ(newer->published_at, "2025-01-15 8:30:00.0 +00:00:00");
  EXPECT_FALSE(newer->update_required);
  // Covers both checks, because the list starts at the first event.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "upToDate", "checking", "available"}));
  // Published members keep their order.
  auto last = t_.shell.events().back().payload;
  std::vector<std::string> keys;
  for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
  // Compared as a sequence, so a member added to the published state has to be added here at the
  // same position.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "currentVersion", "version", "releaseNotes", "publishedAt",
                                            "downloadedBytes", "totalBytes", "error", "updateRequired",
                                            "minimumSupportedVersion", "devSimulation", "devSimulationComplete"}));
}

TEST_F(UpdateFlow, a_minimum_above_the_running_version_sets_the_gate_for_good) {
  // The published release equals the running 2.4.6 while the minimum is 2.5.0, so there is no
  // release that could lift the block.
  publish("2.4.6", "same", {{"minimumSupportedVersion", "2.5.0"}});
  auto state = check_release_update(*t_.app, configured_release_channel(), false);
  // The check itself succeeds; the unsupported version is reported through the state. It is
  // visible although this was a background check, where an ordinary failure would leave the state
  // idle.
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, "error");
  EXPECT_EQ(state->error, std::string(kUnsupportedVersion));
  EXPECT_TRUE(state->update_required);
  EXPECT_TRUE(update_required(*t_.app));
  EXPECT_EQ(panel_shown_, 1);

  // The manifest gone: the gate still speaks for the running version.
  ASSERT_EQ(plain_request("DELETE", standin_.https_base() + "/__standin/update-manifest").status, 200);
  EXPECT_FALSE(check_release_update(*t_.app, configured_release_channel(), true));
  EXPECT_TRUE(updater_->state().update_required);
  EXPECT_TRUE(update_required(*t_.app));
  // The gate was set already, so the second check must not show the panel again.
  EXPECT_EQ(panel_shown_, 1);
}

TEST_F(UpdateFlow, failures_of_a_check_by_kind) {
  publish("2.4.6", "same", {{"minimumSupportedVersion", "2.5"}});
  auto invalid = check_release_update(*t_.app, configured_release_channel(), true);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Invalid semver '2.5': ")) << invalid.error();
  EXPECT_EQ(updater_->state().status, "error");

  // The repeated `version` member makes the manifest invalid. In a background check that is
  // returned to the caller but leaves no error in the state.
  set_manifest("{\"version\":\"2.5.0\",\"version\":\"2.6.0\"}");
  auto background = check_release_update(*t_.app, configured_release_channel(), false);
  ASSERT_FALSE(background);
  EXPECT_EQ(updater_->state().status, "idle");
  EXPECT_EQ(updater_->state().error, std::nullopt);

  // This manifest uses the flat form, with address and signature at the top level. The version
  // contains path parts, and the error has to name that field and neither of the other two.
  set_manifest(R"({"version":"../../2.5.0","url":"https://127.0.0.1:1/x","signature":"x"})");
  auto unsafe = check_release_update(*t_.app, configured_release_channel(), true);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "The update manifest is invalid: `version` is not a semantic version");

  // A release below the minimum supported version is never offered.
  publish("2.4.9", "older", {{"minimumSupportedVersion", "2.5.0"}});
  auto below = check_release_update(*t_.app, configured_release_channel(), true);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->status, "error");
  EXPECT_EQ(below->version, std::nullopt);
}

TEST_F(UpdateFlow, run_downloads_verifies_and_hands_the_exact_package_over) {
  const std::string bytes(300000, 'p');
  publish("2.5.0", bytes);
  auto state = run_release_update(*t_.app, configured_release_channel());
  ASSERT_TRUE(state) << state.error();
  // Asserted before the element is read below, as an empty list would make that access undefined.
  ASSERT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->installed[0], bytes);
  EXPECT_TRUE(installer_->database_closed_during_install);
  EXPECT_EQ(t_.shell.exit_code(), 0);
  // Should the program stay up after the installer step, the database works again.
  EXPECT_TRUE(database_->with_connection([](store::Connection&) -> Result<> { return {}; }));
  // Unlike a check, a run does not publish "available" between "checking" and "downloading".
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "preparingInstall", "installing"}));
  auto paths = update_cache_paths(updates_dir(), "2.5.0");
  EXPECT_EQ(read_file(paths.package), bytes);
  // A SHA-256 digest is 32 bytes, or 64 hexadecimal digits, so the length also shows that no line
  // break is stored.
  EXPECT_EQ(read_file(paths.digest).size(), 64u);
  // Progress events are few, and the last one is exact.
  std::size_t progress = 0;
  std::uint64_t last_downloaded = 0;
  for (const auto& e : t_.shell.events()) {
    // Events with 0 bytes are passed over, so just those reporting received data are counted.
    if (e.name == "app-update-state" && e.payload["status"] == "downloading" && e.payload["downloadedBytes"] > 0) {
      ++progress;
      last_downloaded = e.payload["downloadedBytes"];
      EXPECT_EQ(e.payload["totalBytes"], Json(bytes.size()));
    }
  }
  // An upper bound, since the number of events can vary with timing. Publishing one for each
  // received chunk would be likely to exceed it with 300,000 bytes.
  EXPECT_LE(progress, 5u);
  EXPECT_EQ(last_downloaded, bytes.size());
}

TEST_F(UpdateFlow, the_stand_in_keeps_a_large_package_whole_whatever_its_content_type) {
  // The 10-character pattern is repeated to 102,400 bytes. Form decoding would alter it, turning
  // "%20" and "+" into blanks.
  std::string bytes;
  while (bytes.size() < 100 * 1024) bytes += "a=b&c%20d+";
  const auto name = std::string("quillow-9.9.9.bin");
  for (const char* type : {"application/x-www-form-urlencoded", "application/octet-stream", "text/plain"}) {
    // The content type is appended to the body, so a package left from the previous round cannot
    // pass for this one.
    ASSERT_EQ(post_octets(standin_.https_base() + "/__standin/update-package?name=" + name, bytes + type,
                          test_ca_dir() / "ca.pem", type),
              200)
        << type;
    auto served = plain_request("GET", standin_.https_base() + "/download/desktop/packages/" + name);
    EXPECT_EQ(served.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of 100 KB.
    EXPECT_TRUE(served.body == bytes + type) << type << ": " << served.body.size() << " bytes";
  }
}

TEST_F(UpdateFlow, a_package_address_that_is_not_https_is_refused) {
  // The signature is no valid one either, so the expected message also shows that the address is
  // judged first.
  set_manifest(R"({"version":"2.5.0","url":"http://127.0.0.1:1/quillow-2.5.0.bin","signature":"x"})");
  auto state = run_release_update(*t_.app, configured_release_channel());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "The update package address must use HTTPS.");
  EXPECT_TRUE(installer_->installed.empty());
}

TEST_F(UpdateFlow, refusals_leave_nothing_installed) {
  struct Case {
    const char* name;
    std::string query;
    bool bad_signature;
    const char* error_prefix;
  };
  // The first case ends the transfer after 100,000 of 250,000 bytes. Messages are compared by
  // prefix, which leaves their endings open.
  for (const auto& c : std::vector<Case>{
           {"cut off half-way", "&cutAt=100000", false, "The update download"},
           {"wrong signature", "", true, "The update package's signature does not match"},
       }) {
    SCOPED_TRACE(c.name);
    std::string bytes(250000, 'z');
    std::optional<std::string> signature;
    if (c.bad_signature) {
      // This signature is well formed and made with the expected key, but over other content. It
      // therefore gets past parsing and the key comparison and fails on the package itself.
      auto other = pkg_dir_.path() / "other.bin";
      write_file(other, "something else");
      signature = base64(keys_.sign(other));
    }
    publish("2.5.0", bytes, Json::object(), c.query, signature);
    auto state = run_release_update(*t_.app, configured_release_channel());
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().starts_with(c.error_prefix)) << state.error();
    EXPECT_TRUE(installer_->installed.empty());
    EXPECT_EQ(updater_->state().status, "error");
    // A refused package must not stay in the cache for a later run to find. Both cases use version
    // 2.5.0, so the second also depends on the first leaving nothing behind.
    EXPECT_FALSE(std::filesystem::exists(update_cache_paths(updates_dir(), "2.5.0").package));
    // Install pending has to be off again after a refusal, whether or not the run got as far as
    // setting it.
    EXPECT_FALSE(install_pending_);
  }
}

TEST_F(UpdateFlow, a_failed_install_reopens_the_database_and_a_tampered_cache_is_refused) {
  publish("2.5.0", std::string(50000, 'a'));
  // Fails at the last step, when the package is already downloaded and verified and the database
  // is closed.
  installer_->failure = "the launcher could not start";
  auto first = run_release_update(*t_.app, configured_release_channel());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "the launcher could not start");
  EXPECT_TRUE(database_->with_connection([](store::Connection&) -> Result<> { return {}; }));
  EXPECT_FALSE(install_pending_);
  // The operation slot has to be free again, or the retry below would be refused as already in
  // progress.
  EXPECT_FALSE(updater_->operation_active());

  // A retry reuses the cached package without downloading it again.
  installer_->failure.reset();
  // Marks where the retry's events begin, so the first run's "downloading" does not show up in the
  // comparison.
  auto from = t_.shell.events().size();
  ASSERT_TRUE(run_release_update(*t_.app, configured_release_channel()));
  EXPECT_EQ(statuses(from), (std::vector<std::string>{"checking", "preparingInstall", "installing"}));

  // Bytes changed in the cache, digest file updated to match: the signature
  // over the exact bytes still refuses them.
  auto paths = update_cache_paths(updates_dir(), "2.5.0");
  write_file(paths.package, std::string(50000, 'b'));
  write_file(paths.digest, *sha256_file_hex(paths.package));
  // The two earlier runs each left an entry, so the list is emptied for the check below to speak
  // of this run alone.
  installer_->installed.clear();
  auto tampered = run_release_update(*t_.app, configured_release_channel());
  ASSERT_FALSE(tampered);
  EXPECT_TRUE(installer_->installed.empty());
  // The refused file is gone, so a following run has to download the package again.
  EXPECT_FALSE(std::filesystem::exists(paths.package));
}

TEST_F(UpdateFlow, without_content_length_the_total_stays_unknown_and_other_files_are_cleared) {
  // Puts a package of another version and an unrelated file into the cache directory before the
  // run; both have to be gone after it.
  write_file(updates_dir() / "quillow-2.4.0.bin", "old");
  write_file(updates_dir() / "stray.txt", "x");
  publish("2.5.0", std::string(200000, 'n'), Json::object(), "&omitLength=1");
  ASSERT_TRUE(run_release_update(*t_.app, configured_release_channel()));
  bool saw_progress = false;
  for (const auto& e : t_.shell.events()) {
    if (e.name == "app-update-state" && e.payload["status"] == "downloading" && e.payload["downloadedBytes"] > 0) {
      saw_progress = true;
      // With no length announced the total has to be null, not 0 and not the number of bytes
      // received so far.
      EXPECT_TRUE(e.payload["totalBytes"].is_null());
    }
  }
  // Without this the loop above would also pass when no progress was published at all.
  EXPECT_TRUE(saw_progress);
  EXPECT_FALSE(std::filesystem::exists(updates_dir() / "quillow-2.4.0.bin"));
  EXPECT_FALSE(std::filesystem::exists(updates_dir() / "stray.txt"));
}

TEST_F(UpdateFlow, one_run_at_a_time_and_installation_waits_for_media_jobs) {
  // Takes the operation slot by hand, which stands for a run in progress without needing a second
  // thread.
  ASSERT_TRUE(updater_->try_begin_operation());
  auto second = run_release_update(*t_.app, configured_release_channel());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::string(kOperationInProgress));
  // A check during a run returns the current state and sends nothing.
  auto before = standin_.requests_to("/download/desktop/latest.json").size();
  EXPECT_TRUE(check_release_update(*t_.app, configured_release_channel(), true));
  EXPECT_EQ(standin_.requests_to("/download/desktop/latest.json").size(), before);
  // Frees the slot taken above; the run below could not start otherwise.
  updater_->end_operation();

  publish("2.5.0", "pkg");
  // Set before the thread starts, so the run finds a job active when it reaches the installation
  // step.
  media_tasks_ = 1;
  std::jthread run([&] { (void)run_release_update(*t_.app, configured_release_channel()); });
  // Locals are destroyed in reverse order, so this guard goes before the thread. If an assertion
  // returns early, it sets the count to 0 and the waiting run can end; otherwise the thread's
  // destructor would wait for it to finish while the job still counts as active.
  struct Release {
    std::atomic<unsigned>& tasks;
    ~Release() { tasks = 0; }
  } release_on_failure{media_tasks_};
  ASSERT_TRUE(eventually([&] { return updater_->state().status == "preparingInstall"; }));
  // Install pending is already on while the job is still running, not just once the installer
  // starts.
  EXPECT_TRUE(install_pending_);
  // Gives a run that ignored the job time to move on, so that the two checks below would notice
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(updater_->state().status, "preparingInstall");
  EXPECT_TRUE(installer_->installed.empty());
  media_tasks_ = 0;
  // Joined before the list is read, so the installer has finished writing to it.
  run.join();
  EXPECT_EQ(installer_->installed.size(), 1u);
}

}  // namespace
}  // namespace quillow::app_updater

#include "clip_fixtures.h"

#include "account_harness.h"

#include <clip_files/layout.h>
#include <clip_files/playable_zip.h>
#include <local_clips/commands.h>
#include <local_clips/service.h>
#include <local_clips/upload.h>

#include <library/pet_list_cache.h>
#include <store/database.h>
#include <store/migrations.h>
#include <store/pets.h>
#include <store/sqlite.h>

#include <gtest/gtest.h>

#include <thread>

namespace quillow::local_clips::testing {
namespace {

using net::ServiceError;
using quillow::testing::AccountHarness;

// The pet that the fixture stores as adopted; local steps of the commands are expected for this
// id.
constexpr const char* kPet = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ClipService : public ::testing::Test {
 protected:
  // Hooks, caches and the pet row are in place before the commands are registered. The database
  // handle is shared: the app state and the fixture hold the same object, so tests see what the
  // commands write.
  ClipService() {
    db = store::init_database(*h.t.app).value();
    h.t.app->state().manage(db);
    h.t.app->state().manage(std::make_shared<ActionLifecycleHooks>(file_steps_only_hooks()));
    // This hook carries a finished upload over to the cached pet list. The upload test depends on
    // it when it looks for the new URL in the cache.
    h.t.app->state().manage(std::make_shared<PetLibraryHooks>(
        PetLibraryHooks{.playable_zip_uploaded = library::set_private_playable_zip_url}));
    library::register_pet_list_caches(*h.t.app);
    db->with_connection([](store::Connection& c) -> Result<> {
        c.exec(std::string("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('") + kPet +
               "', 'Mochi', 'adopted', 1, 1)");
        return {};
      }).value();
    register_commands(h.router);
  }
  // Sets both the bearer token, which goes into the request header, and the signed-in account
  // state.
  void sign_in() {
    h.auth->replace_bearer("tok-ada");
    set_account_state_gated(*h.t.app, *h.auth,
                            auth::AccountState::signed_in({"user-ada", "Ada", "ada@x", std::nullopt, std::nullopt}));
  }
  // A success turns into a plain string that matches no serialized service error, so a call that
  // wrongly succeeds fails the comparison with a readable text.
  Json error_of(const CommandResult& r) { return r ? Json("no error") : r.error(); }
  Json service_error(ServiceError e) { return net::serialize_service_error(e); }
  std::filesystem::path pet() { return h.t.roaming() / "pets" / kPet; }
  // Empty both when there is no 'tease' row and when the column is NULL; either way no upload was
  // recorded.
  std::optional<std::string> zip_url() {
    return db
        ->with_connection([](store::Connection& c) -> Result<std::optional<std::string>> {
          SQLite::Statement q(c, "SELECT playable_zip_url FROM pet_action WHERE action_key = 'tease'");
          if (!q.executeStep()) return std::nullopt;
          return store::column_optional_text(q, 0);
        })
        .value();
  }
  // With the error code overload a missing pet folder gives an end iterator, so the list is simply
  // empty instead of an exception being thrown.
  std::vector<std::string> upload_leftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(pet(), ec)) {
      if (e.path().filename().string().starts_with(".upload-")) names.push_back(e.path().filename().string());
    }
    return names;
  }

  AccountHarness h;
  std::shared_ptr<store::Database> db;
};

// payment_required takes the price first but prints the balance first: (10, 3) reads "3/10". A
// network error with an empty detail keeps its colon, while one without a detail has none.
TEST(ServiceErrorText, texts) {
  EXPECT_EQ(service_error_text(ServiceError::not_signed_in()), "Not signed in.");
  EXPECT_EQ(service_error_text(ServiceError::http(500)), "HTTP 500");
  EXPECT_EQ(service_error_text(ServiceError::http(500, "boom")), "HTTP 500: boom");
  EXPECT_EQ(service_error_text(ServiceError::payment_required(10, 3)), "payment required (3/10)");
  EXPECT_EQ(service_error_text(ServiceError::network("")), "network error: ");
  EXPECT_EQ(service_error_text(ServiceError::network()), "network error");
}

TEST(Board, answer_reading) {
  EXPECT_EQ(read_board_answer(R"({"data":{"rows":[]},"extra":1})"), Json::array());
  // Unknown fields such as "x" are dropped and absent optional ones are filled with null.
  // Comparing the dumped text also pins the field order.
  auto rows = read_board_answer(
      R"({"data":{"rows":[{"clipKey":"tease","status":"queued","canRegenerate":true,"canDelete":false,"x":1,"webmUrl":"https://w"}]}})");
  ASSERT_TRUE(rows);
  EXPECT_EQ(
      rows->dump(),
      R"([{"clipKey":"tease","status":"queued","canRegenerate":true,"canDelete":false,"mp4Url":null,"mp4FileName":null,)"
      R"("webmUrl":"https://w","webmFileName":null,"rawUrl":null,"rawFileName":null}])");
  // In turn: canDelete missing, canDelete not a boolean, a URL that is a number, a repeated key,
  // no rows, and text after the closing brace. One bad row is enough to refuse the whole answer.
  for (const char* bad : {
           R"({"data":{"rows":[{"clipKey":"tease","status":"x","canRegenerate":true}]}})",
           R"({"data":{"rows":[{"clipKey":"tease","status":"x","canRegenerate":true,"canDelete":1}]}})",
           R"({"data":{"rows":[{"clipKey":"tease","status":"x","canRegenerate":true,"canDelete":true,"mp4Url":5}]}})",
           R"({"data":{"rows":[],"rows":[]}})",
           R"({"data":{}})",
           R"({"data":{"rows":[]}} x)",
       }) {
    EXPECT_FALSE(read_board_answer(bad)) << bad;
  }
  // The id is trimmed and then percent-encoded as a single path segment, so a slash inside it
  // becomes %2F and can't add a path level.
  EXPECT_EQ(pet_actions_url(std::string(" ") + kPet + " "), pet_actions_url(kPet));
  EXPECT_TRUE(pet_actions_url("a b/c").ends_with("/api/desktop/pet-actions/a%20b%2Fc"));
}

TEST_F(ClipService, board_and_its_errors) {
  EXPECT_EQ(error_of(h.call("pet_action_board", {{"petId", kPet}})), service_error(ServiceError::not_signed_in()));
  sign_in();
  auto board = h.call("pet_action_board", {{"petId", kPet}});
  ASSERT_TRUE(board) << board.error().dump();
  ASSERT_EQ(board->size(), 3u);
  EXPECT_EQ((*board)[0]["clipKey"], "tease");
  EXPECT_EQ(h.standin.requests_to("/api/desktop/pet-actions/" + std::string(kPet))[0]["headers"]["authorization"],
            "Bearer tok-ada");

  const std::string path = "/api/desktop/pet-actions/" + std::string(kPet);
  // A rule with "times" 1 answers one request, after which the next rule or the default applies.
  // The long body must not show up in the error, which equals a plain HTTP 500.
  h.standin.add_rule({{"path", path}, {"times", 1}, {"status", 500}, {"body", std::string(5000, 'x')}});
  EXPECT_EQ(error_of(h.call("pet_action_board", {{"petId", kPet}})), service_error(ServiceError::http(500)));
  h.standin.add_rule({{"path", path}, {"times", 1}, {"status", 401}});
  EXPECT_EQ(error_of(h.call("pet_action_board", {{"petId", kPet}})), service_error(ServiceError::not_signed_in()));
  // The row lacks its required fields, so a status of 200 still ends as an invalid response.
  h.standin.add_rule(
      {{"path", path}, {"times", 1}, {"status", 200}, {"body", R"({"data":{"rows":[{"clipKey":"t"}]}})"}});
  EXPECT_EQ(error_of(h.call("pet_action_board", {{"petId", kPet}})), service_error(ServiceError::invalid_response()));

  // A sign-out while the board is on its way: the answer is not used.
  h.standin.add_rule({{"path", path}, {"times", 1}, {"status", 200}, {"body", R"({"data":{"rows":[]}})"}, {"hang", 1}});
  // The wait lets the request go out first, and "hang" holds the answer until after the generation
  // has risen. Raising it before the call would not test a change in mid-flight.
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    h.auth->raise_generation();
  });
  auto changed = h.call("pet_action_board", {{"petId", kPet}});
  // Joined before any check, because destroying a std::thread that is still joinable terminates
  // the program.
  change.join();
  EXPECT_EQ(error_of(changed), service_error(ServiceError::account_changed()));
}

TEST_F(ClipService, operations_check_in_order_and_delete_removes_the_local_clip) {
  // Signed out and with a wrongly cased op, the call reports the op and not the missing sign-in,
  // so the op is checked first. The next call has a valid op and gets as far as the sign-in check.
  EXPECT_EQ(error_of(h.call("pet_action_op", {{"petId", kPet}, {"clipKey", "tease"}, {"op", "Delete"}})),
            service_error(ServiceError::invalid_response()));
  EXPECT_EQ(error_of(h.call("pet_action_op", {{"petId", kPet}, {"clipKey", "tease"}, {"op", "delete"}})),
            service_error(ServiceError::not_signed_in()));
  sign_in();
  write_clip(pet() / "tease", "tease");
  ASSERT_EQ(h.call("pet_action_op", {{"petId", kPet}, {"clipKey", "tease"}, {"op", "regenerate"}}).value(), nullptr);
  // Regenerating only asks the service; the installed clip stays.
  EXPECT_TRUE(std::filesystem::exists(pet() / "tease"));
  // The leading blank in the id is trimmed for the request and for the local folder alike,
  // otherwise the clip would not be found and removed.
  ASSERT_EQ(
      h.call("pet_action_op", {{"petId", std::string(" ") + kPet}, {"clipKey", "tease"}, {"op", "delete"}}).value(),
      nullptr);
  EXPECT_FALSE(std::filesystem::exists(pet() / "tease"));
  auto sent = h.standin.requests_to("/api/desktop/pet-actions/" + std::string(kPet));
  // Only the two calls made after signing in arrived; the two refused earlier sent nothing. The
  // pet id travels in the path, so the body holds just the key and the op.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>()), Json({{"clipKey", "tease"}, {"op", "delete"}}));

  // A pet that is not adopted here: accepted at the service, nothing local.
  const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  write_clip(h.t.roaming() / "pets" / other / "tease", "tease");
  ASSERT_EQ(h.call("pet_action_op", {{"petId", other}, {"clipKey", "tease"}, {"op", "delete"}}).value(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(h.t.roaming() / "pets" / other / "tease"));

  h.standin.add_rule({{"path", "/api/desktop/pet-actions/" + std::string(kPet)},
                      {"status", 402},
                      {"body", R"({"requiredCredits":5,"balance":2})"}});
  // "mock" passes the op check, as the answer is the service's payment error and not an invalid
  // response.
  EXPECT_EQ(error_of(h.call("pet_action_op", {{"petId", kPet}, {"clipKey", "tease"}, {"op", "mock"}})),
            service_error(ServiceError::payment_required(5, 2)));
}

TEST_F(ClipService, upload_sends_the_package_and_records_its_url) {
  write_clip(pet() / "tease", "tease", 3);
  ActionZipUpload upload{kPet, "tease", (pet() / "tease" / "manifest.json").string(), "task-1"};
  // Signed out, the upload stops before contacting the service and leaves no package in the pet
  // folder.
  EXPECT_EQ(upload_action_zip(*h.t.app, upload).error(), "Not signed in.");
  EXPECT_TRUE(h.standin.requests_to("/api/desktop/action-zip").empty());
  EXPECT_TRUE(upload_leftovers().empty());

  sign_in();
  // The cache lists two clips so that the test can show the URL landing on "tease" only, with
  // "wave" left untouched.
  library::store_private_pet_list_cache(
      *h.t.app, library::build_pet_list_cache({library::DesktopPetListItem{
                    .id = kPet, .actions = {{.action_key = "tease"}, {.action_key = "wave"}}}}));
  auto done = upload_action_zip(*h.t.app, upload);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(upload_leftovers().empty());
  ASSERT_TRUE(zip_url());
  EXPECT_TRUE(zip_url()->ends_with(".zip"));
  auto cached = library::find_merged_pet(*h.t.app, kPet);
  ASSERT_TRUE(cached);
  // Row and cache must agree, as the list would otherwise keep showing the clip without its
  // package.
  EXPECT_EQ(cached->actions[0].playable_zip_url, zip_url());
  EXPECT_EQ(cached->actions[1].playable_zip_url, std::nullopt);

  // An upload takes two calls to this path: prepare obtains the upload id and address, finalize
  // reports that id after the file has been sent. The file itself goes to the other address, so it
  // isn't counted here.
  auto steps = h.standin.requests_to("/api/desktop/action-zip");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0]["body"],
            R"({"clipKey":"tease","petId":")" + std::string(kPet) + R"(","step":"prepare","taskId":"task-1"})");
  EXPECT_TRUE(steps[1]["body"].get<std::string>().find(R"("step":"finalize","taskId":"task-1","uploadId":"up-)") !=
              std::string::npos);

  // The stored package reads back as the clip.
  const auto arrived = Json::parse(quillow::testing::browser_get(h.standin.https_base() + "/__standin/clips").body);
  ASSERT_EQ(arrived["uploads"].size(), 1u);
  EXPECT_EQ(arrived["uploads"][0]["contentType"], "application/zip");
  EXPECT_EQ(arrived["uploads"][0]["finalized"], true);
  const auto stored = quillow::testing::browser_get(*zip_url());
  ASSERT_EQ(stored.status, 200);
  // Writes the stored bytes to disk and unpacks them with the project's own reader, which proves
  // more than a matching status: the package still holds a valid "tease" clip.
  put_file(h.t.dir.path() / "got.zip", stored.body);
  EXPECT_TRUE(clip_files::read_playable_zip_file(h.t.dir.path() / "got.zip", h.t.dir.path() / ".extract-x", "tease"));
}

TEST_F(ClipService, upload_failures_leave_no_package_and_record_nothing) {
  sign_in();
  write_clip(pet() / "tease", "tease");
  // Without a task id, unlike the upload in the test above.
  ActionZipUpload upload{kPet, "tease", (pet() / "tease" / "manifest.json").string(), std::nullopt};
  struct Case {
    const char* what;
    Json rule;
    std::string error;
  };
  // The address has no TLS. It is turned down for its scheme, as the expected text shows, so no
  // connection to it is tried.
  const std::string prepare_ok = R"({"data":{"uploadId":"u1","uploadUrl":"http://127.0.0.1:1/x","contentType":""}})";
  // These answers all go to the prepare step, each expecting the text the caller gets. A 402
  // counts as a payment error only if its body can be read: balance 2 and price 5 give "2/5",
  // while the body "no" falls back to the bare status.
  const std::vector<Case> cases = {
      {"401 at prepare", {{"path", "/api/desktop/action-zip"}, {"times", 1}, {"status", 401}}, "Not signed in."},
      {"402 at prepare",
       {{"path", "/api/desktop/action-zip"},
        {"times", 1},
        {"status", 402},
        {"body", R"({"requiredCredits":5,"balance":2})"}},
       "payment required (2/5)"},
      {"402 without a payment body",
       {{"path", "/api/desktop/action-zip"}, {"times", 1}, {"status", 402}, {"body", "no"}},
       "HTTP 402"},
      {"no data",
       {{"path", "/api/desktop/action-zip"}, {"times", 1}, {"status", 200}, {"body", "{}"}},
       "invalid response"},
      {"plain http upload address",
       {{"path", "/api/desktop/action-zip"}, {"times", 1}, {"status", 200}, {"body", prepare_ok}},
       "Upload URL must use HTTPS."},
  };
  for (const auto& c : cases) {
    // Used up by the upload that follows, so the cases don't affect each other.
    h.standin.add_rule(c.rule);
    auto result = upload_action_zip(*h.t.app, upload);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_TRUE(upload_leftovers().empty()) << c.what;
    EXPECT_FALSE(zip_url()) << c.what;
  }
  // A refused PUT ends the upload before finalize.
  h.standin.add_rule({{"path", "/api/desktop/action-zip"},
                      {"times", 1},
                      {"status", 200},
                      {"body", R"({"data":{"uploadId":"u9","uploadUrl":")" + h.standin.https_base() +
                                   R"(/__standin/upload/nope?X-Signature=secret","contentType":" "}})"}});
  // Counts the requests so far, since the cases above already sent some. One more means that
  // prepare was sent and finalize was not.
  const auto before = h.standin.requests_to("/api/desktop/action-zip").size();
  auto refused = upload_action_zip(*h.t.app, upload);
  ASSERT_FALSE(refused);
  // The upload address carries a signature in its query; the error text holds the status and
  // nothing of that address.
  EXPECT_EQ(refused.error(), "ZIP upload failed (HTTP 404).");
  EXPECT_EQ(h.standin.requests_to("/api/desktop/action-zip").size(), before + 1);
  EXPECT_TRUE(upload_leftovers().empty());

  // The upload names this manifest as its source. Without it the clip counts as not installed,
  // even though the frame files are still there.
  std::filesystem::remove(pet() / "tease" / "manifest.json");
  EXPECT_EQ(upload_action_zip(*h.t.app, upload).error(), "This action is not installed locally.");
  EXPECT_TRUE(upload_leftovers().empty());
}

TEST_F(ClipService, upload_stops_when_the_account_changes) {
  sign_in();
  write_clip(pet() / "tease", "tease");
  ActionZipUpload upload{kPet, "tease", (pet() / "tease" / "manifest.json").string(), std::nullopt};
  // The prepare answer is held back while the account changes.
  h.standin.add_rule({{"path", "/api/desktop/action-zip"},
                      {"times", 1},
                      {"status", 200},
                      {"hang", 1},
                      {"body", R"({"data":{"uploadId":"u1","uploadUrl":")" + h.standin.https_base() +
                                   R"(/__standin/upload/u1","contentType":"application/zip"}})"}});
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    h.auth->raise_generation();
  });
  auto result = upload_action_zip(*h.t.app, upload);
  change.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "account changed");
  // The single request is the prepare call. Its answer arrived under a new generation, so neither
  // the file nor the finalize step followed.
  EXPECT_EQ(h.standin.requests_to("/api/desktop/action-zip").size(), 1u);  // no finalize
  EXPECT_FALSE(zip_url());
  EXPECT_TRUE(upload_leftovers().empty());
  // Everything after the question mark is cut, which keeps the signature out of any text built
  // from the result.
  EXPECT_EQ(redacted_url("https://h/p/u1?X-Signature=secret"), "https://h/p/u1?…");
}

}  // namespace
}  // namespace quillow::local_clips::testing

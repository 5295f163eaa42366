/*
 * Checks the account model from the bottom up: parsing a user, turning a state into JSON, then the
 * controller's transitions, sign-out, and loading and saving of the bearer. The controller tests
 * share a fixture whose hooks count side effects and whose shell records broadcasts, so a
 * transition is judged by differences taken before and after it. The bearer lives in two places,
 * the controller's memory and the credential store, and the tests check the two separately because
 * an operation may change one and leave the other.
 */
#include "account_harness.h"

#include <auth/account_credits.h>
#include <auth/account_state.h>
#include <auth/auth_controller.h>
#include <core/json_strict.h>
#include <net/answer_json.h>

#include <gtest/gtest.h>

namespace quillow::auth {
namespace {

using platform::CredentialError;
using testing::FakeCredentialStore;

// A user with neither image nor role, the case in which the JSON form treats the two fields
// differently.
SessionUser ada() { return {"user-ada", "Ada Quill", "ada@example.test", std::nullopt, std::nullopt}; }

TEST(SessionUser, reads_object_and_array_forms) {
  // Dereferences the parse result unchecked, so text passed here must be valid strict JSON, even
  // where the user it describes is not.
  auto read = [](const char* text) { return read_session_user(*parse_json_strict(text)); };
  // Also carries an unknown key, "extra", which the reader must ignore.
  auto full = read(R"({"id":"u1","name":"N","email":"e@x","image":"https://i/p.png","role":"admin","extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->image, "https://i/p.png");
  EXPECT_EQ(full->role, "admin");
  auto nulls = read(R"({"id":"u1","name":"N","email":"e@x","image":null,"role":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->image);
  EXPECT_FALSE(nulls->role);
  // The array form goes by position: id, name, email, image, role. The null keeps the image's
  // place so that "admin" lands in the role.
  auto array = read(R"(["u1","N","e@x",null,"admin"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->role, "admin");
  // Each text is well-formed JSON with the wrong shape: no email, a numeric id, a numeric image,
  // an array that is too short, and a bare string.
  for (const char* bad : {R"({"id":"u1","name":"N"})", R"({"id":1,"name":"N","email":"e"})",
                          R"({"id":"u1","name":"N","email":"e","image":5})", R"(["u1","N"])", R"("u1")"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  // A repeated key is refused by the parser itself, before a user is read, so this case cannot go
  // through the lambda above.
  EXPECT_FALSE(parse_json_strict(R"({"id":"u1","id":"u2","name":"N","email":"e"})"));
}

TEST(AccountStateJson, each_variant) {
  SessionUser bo{"user-bo", "Bo", "bo@x", "https://i/bo.png", "admin"};
  // Both sides become nlohmann::json, which keeps object keys sorted, so these comparisons do not
  // depend on the order in which the keys are written.
  EXPECT_EQ(nlohmann::json(account_state_json(AccountState::signed_out())),
            nlohmann::json::parse(R"({"status":"signedOut"})"));
  EXPECT_EQ(nlohmann::json(account_state_json(AccountState::signing_in("Waiting"))),
            nlohmann::json::parse(R"({"message":"Waiting","status":"signingIn"})"));
  // A missing image is written as null, while a missing role leaves its key out altogether.
  EXPECT_EQ(
      nlohmann::json(account_state_json(AccountState::signed_in(ada()))),
      nlohmann::json::parse(
          R"({"status":"signedIn","user":{"email":"ada@example.test","id":"user-ada","image":null,"name":"Ada Quill"}})"));
  EXPECT_EQ(
      nlohmann::json(account_state_json(AccountState::signed_in(bo))),
      nlohmann::json::parse(
          R"({"status":"signedIn","user":{"email":"bo@x","id":"user-bo","image":"https://i/bo.png","name":"Bo","role":"admin"}})"));
  // With no known user the key is still present, as null.
  EXPECT_EQ(nlohmann::json(account_state_json(AccountState::offline_pending())),
            nlohmann::json::parse(R"({"status":"offlinePendingVerification","user":null})"));
  EXPECT_EQ(nlohmann::json(account_state_json(AccountState::error("nope", true))),
            nlohmann::json::parse(R"({"message":"nope","recoverable":true,"status":"error"})"));
}

class Controller : public ::testing::Test {
 protected:
  Controller() {
    // The hooks just count, which turns the side effects of a transition into numbers that the
    // table below can compare.
    auth->set_hooks(
        {.clear_private_pet_list = [this](App&) { ++private_list_clears; }, .signed_in = [this](App&) { ++sign_ins; }});
    t.app->state().manage(auth);
    register_credits_cache(*t.app);
  }
  int events() const {
    int n = 0;
    // The comparison adds 1 when true, so other events sent through the shell do not disturb the
    // count.
    for (const auto& e : t.shell.events()) n += e.name == "account-state-changed";
    return n;
  }
  void set(AccountState s) { set_account_state_gated(*t.app, *auth, std::move(s)); }

  testing::TestApp t;
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<AuthController> auth = std::make_shared<AuthController>(store);
  int private_list_clears = 0;
  int sign_ins = 0;
};

TEST_F(Controller, identity_changes_raise_the_generation_and_clear_the_private_list) {
  struct Step {
    AccountState to;
    int generation_delta;
    int clears_delta;
    int sign_ins_delta = 0;  // the signed-in hook runs on the way into signedIn only
  };
  SessionUser ada_renamed = ada();
  ada_renamed.name = "Ada Q.";
  SessionUser bo{"user-bo", "Bo", "bo@x", std::nullopt, std::nullopt};
  // Each step starts from the state the previous one left, so the order is part of the test and an
  // inserted step changes what its successor expects. Over the whole table the generation rises by
  // 6, the private list is cleared 7 times and the signed-in hook runs 3 times. The clears exceed
  // the generation by one because leaving signedIn for signingIn drops an identity without raising
  // it here.
  const Step steps[] = {
      {AccountState::signing_in("w"), 0, 0},         // signedOut -> signingIn: no identity on either side
      {AccountState::signed_in(ada()), 1, 1, 1},     // identity appears
      {AccountState::signed_in(ada_renamed), 0, 0},  // same id, other name
      {AccountState::offline_pending(ada()), 1, 1},  // offline has no identity
      {AccountState::signed_in(ada()), 1, 1, 1},
      {AccountState::signing_in("w"), 0, 1},  // the sign-in start raised it already
      {AccountState::signed_in(bo), 1, 1, 1},
      {AccountState::signed_in(ada()), 1, 1},  // another user
      {AccountState::error("x", true), 1, 1},
      {AccountState::signed_out(), 0, 0},
  };
  int sent = events();
  for (const auto& step : steps) {
    // All three counters are read before the transition, since the table holds differences and not
    // running totals.
    auto before = auth->generation();
    int clears = private_list_clears;
    int sign_ins_before = sign_ins;
    set(step.to);
    EXPECT_EQ(sign_ins - sign_ins_before, step.sign_ins_delta) << account_state_json(step.to).dump();
    EXPECT_EQ(auth->generation() - before, static_cast<std::uint64_t>(step.generation_delta))
        << account_state_json(step.to).dump();
    EXPECT_EQ(private_list_clears - clears, step.clears_delta) << account_state_json(step.to).dump();
    EXPECT_EQ(events(), ++sent);  // broadcast even when nothing changed
    EXPECT_EQ(t.shell.events().back().payload, account_state_json(step.to));
  }
}

TEST_F(Controller, local_sign_out_forgets_everything_and_broadcasts) {
  // The token goes into both the store and memory, so the checks below can show that sign-out
  // empties each of them.
  store->set_bearer("tok-ada");
  auth->replace_bearer("tok-ada");
  set(AccountState::signed_in(ada()));
  auto before = auth->generation();
  std::optional<platform::PendingCredential<>> removal;
  {
    // The caller holds the session gate around local_sign_out. The pending removal is kept outside
    // this scope, so the wait for the store happens after the gate is released.
    std::lock_guard gate(auth->session_gate());
    removal = local_sign_out(*t.app, *auth);
  }
  ASSERT_TRUE(removal->wait());
  EXPECT_EQ(auth->generation(), before + 2);  // the sign-out, then the lost identity
  EXPECT_FALSE(auth->read_bearer());
  EXPECT_FALSE(store->bearer());
  EXPECT_EQ(auth->account_state_snapshot(), AccountState::signed_out());

  // Signed out already, a failing store: once more, the sign-out goes on.
  store->remove_error = CredentialError{CredentialError::Kind::failed, "locked"};
  // Read again because the first sign-out moved it by 2. This time there is no identity to lose,
  // so the expected rise is 1.
  before = auth->generation();
  {
    std::lock_guard gate(auth->session_gate());
    local_sign_out(*t.app, *auth);
  }
  EXPECT_EQ(auth->generation(), before + 1);
  EXPECT_EQ(t.shell.events().back().payload, Json({{"status", "signedOut"}}));
}

TEST_F(Controller, loading_the_saved_bearer) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<CredentialError> read_error;
    std::optional<std::string> bearer;
    std::optional<AccountState> state;  // none: unchanged
  };
  // A successful read replaces the bearer in memory, even with nothing when the entry is missing
  // or blank, and leaves the state alone. A failed read does the reverse: the bearer stays and the
  // state becomes a recoverable error.
  const Case cases[] = {
      {"tok-ada", std::nullopt, "tok-ada", std::nullopt},
      {" tok-ada\n", std::nullopt, " tok-ada\n", std::nullopt},  // kept exactly as stored
      {" \t\n", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, CredentialError{CredentialError::Kind::failed, "keyring locked"}, "previous",
       AccountState::error("Could not read saved sign-in from the system keychain: keyring locked", true)},
      {std::nullopt, CredentialError{CredentialError::Kind::unavailable, "no session bus"}, "previous",
       AccountState::error("Could not read saved sign-in from the system keychain: no session bus", true)},
  };
  for (const auto& c : cases) {
    auto fresh = std::make_shared<FakeCredentialStore>();
    if (c.stored) fresh->set_bearer(*c.stored);
    fresh->read_error = c.read_error;
    // A new controller and store for each case keep bearers and errors from carrying over. The app
    // still manages the fixture's own controller, so the results are read from this one.
    AuthController controller(fresh);
    // Seeds memory so that "cleared" and "kept" look different: a missing entry must end as
    // nullopt, a failed read as "previous".
    controller.replace_bearer("previous");
    load_saved_bearer(*t.app, controller);
    EXPECT_EQ(controller.read_bearer(), c.bearer);
    // No expected state means the controller must still be in its initial signed-out state.
    EXPECT_EQ(controller.account_state_snapshot(), c.state.value_or(AccountState::signed_out()));
  }
}

TEST_F(Controller, saving_refuses_blank_tokens_and_names_store_failures) {
  // A blank token is refused in the outer result, at once and with nothing to wait for. A store
  // failure shows up later, through wait() on the pending value inside.
  auto blank = save_bearer(*auth, "  \n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Refusing to store an empty sign-in token.");
  EXPECT_FALSE(store->bearer());

  std::vector<Result<>> answers;
  // Appends to a local vector that is read only after both waits, so the test relies on the
  // callback having run by the time wait() returns.
  auto record = [&](const Result<>& r) { answers.push_back(r); };
  ASSERT_TRUE(save_bearer(*auth, "tok-1", record).value().wait());
  EXPECT_EQ(store->bearer(), "tok-1");
  EXPECT_FALSE(auth->read_bearer());  // memory is the caller's business

  // Set after the first save was waited for, so that write cannot pick up the error.
  store->write_error = CredentialError{CredentialError::Kind::unavailable, "no Secret Service"};
  EXPECT_FALSE(save_bearer(*auth, "tok-2", record).value().wait());
  // The failed write leaves the earlier token in place.
  EXPECT_EQ(store->bearer(), "tok-1");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0]);
  EXPECT_EQ(answers[1],
            std::unexpected(std::string("Could not save sign-in to the system keychain: no Secret Service")));
}

}  // namespace
}  // namespace quillow::auth

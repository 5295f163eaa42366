/*
 * Loads the account's credit balance through a short-lived cache of one entry, and signs the
 * account out locally and then at the service. A balance request notes the session generation,
 * tries the cache, asks the service and drops the answer if the generation has moved meanwhile.
 * The cache is shared app state behind its own mutex, which is not held during network requests.
 * It must be registered before the other functions use it.
 */
#include <auth/account_credits.h>

#include <auth/auth_controller.h>
#include <config/app_config.h>
#include <core/json_fields.h>
#include <core/result.h>
#include <net/answer_json.h>
#include <net/http_client.h>
#include <net/url.h>

#include <chrono>
#include <mutex>

namespace quillow::auth {

using namespace std::chrono_literals;

// Absent values leave their member out instead of writing null: a visible balance of 12 gives
// {"uiVisible":true,"balance":12}.
Json account_credits_json(const AccountCredits& credits) {
  Json out = {{"uiVisible", credits.ui_visible}};
  if (credits.balance) out["balance"] = *credits.balance;
  if (credits.error) out["error"] = *credits.error;
  return out;
}

namespace {

CreditsCache& credits_cache(const App& app) { return app.state().get<CreditsCache>(); }

std::optional<AccountCredits> cached_credits(const App& app, std::string_view base_url, std::string_view user_id) {
  auto& cache = credits_cache(app);
  std::lock_guard lock(cache.mutex);
  const auto& entry = cache.entry;
  // Both the service and the user must match, so a balance read for one account is not shown for
  // another.
  if (!entry || entry->base_url != base_url || entry->user_id != user_id) return std::nullopt;
  // The steady clock keeps the age right when the wall clock is changed. An entry exactly 30
  // seconds old still counts; an older one stays stored until it is replaced or cleared.
  if (std::chrono::steady_clock::now() - entry->stored_at > 30s) return std::nullopt;
  return entry->value;
}

void store_credits(const App& app, std::string base_url, std::string user_id, AccountCredits value) {
  auto& cache = credits_cache(app);
  std::lock_guard lock(cache.mutex);
  cache.entry =
      CreditsCache::Entry{std::move(base_url), std::move(user_id), std::move(value), std::chrono::steady_clock::now()};
}

// {uiVisible: bool, balance: integer}; other members are ignored.
std::expected<AccountCredits, std::string> read_credits_body(const net::HttpResponse& answer) {
  auto parsed = net::read_answer_json(answer);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("invalid type, expected an object"));
  // Both members are required even when credits are hidden, so {"uiVisible":false} alone is an
  // error. A fractional balance such as 12.5 is refused too.
  QUILLOW_TRY(visible, required_bool(*parsed, "uiVisible"));
  QUILLOW_TRY(balance, required_member(*parsed, "balance"));
  if (!balance->is_number_integer())
    return std::unexpected(std::string("invalid type for `balance`, expected an integer"));
  if (!visible) return AccountCredits{false};
  std::uint64_t amount = balance->is_number_unsigned() ? balance->get<std::uint64_t>() : 0;  // negative reads as 0
  return AccountCredits{true, amount};
}

}  // namespace

void register_credits_cache(App& app) { app.state().manage(std::make_shared<CreditsCache>()); }

void clear_credits_cache(const App& app) {
  auto& cache = credits_cache(app);
  std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

Result<AccountCredits> get_account_credits(App& app, bool force_refresh) {
  auto auth = auth_controller(app);
  // Read before the account snapshot, so a change between the two is noticed by the comparison at
  // the end.
  const auto generation = auth->generation();
  auto state = auth->account_state_snapshot();
  if (state.status != AccountState::Status::signed_in || !state.user) {
    // A sign-in still waiting for verification keeps the cached balance, since the same account
    // may come back. Either way the answer is hidden credits, not a failure.
    if (state.status != AccountState::Status::offline_pending_verification) clear_credits_cache(app);
    return AccountCredits{false};
  }
  const std::string user_id = state.user->id;
  const std::string base_url(config::service_base_url());
  if (!force_refresh) {
    if (auto cached = cached_credits(app, base_url, user_id)) return *cached;
  }
  auto bearer = auth->read_bearer();
  if (!bearer) return std::unexpected(std::string("Not signed in."));

  const auto url = net::service_api_url("/api/desktop/credits");
  auto request = net::new_request(net::client_for(net::HttpPurpose::account_api, url), "GET", url);
  // A withheld token does not stop the request; it goes out without one.
  if (!request.bearer(*bearer)) auth_debug_log("credits: sign-in token withheld from " + net::origin_for_log(url));
  auto answer = request.send();
  if (!answer) return std::unexpected("Network error while loading credits: " + answer.error().description);

  AccountCredits value;
  // An error status becomes a value the page can show, while a network failure or an unreadable
  // body fails the call. A 401 carries no error text, so its hidden result is cached like a
  // balance.
  if (answer->status == 404) {
    value = {true, std::nullopt, "Credits are temporarily unavailable."};
  } else if (answer->status == 401) {
    value = {false};
  } else if (answer->ok()) {
    auto body = read_credits_body(*answer);
    if (!body) return std::unexpected("Unexpected credits response: " + body.error());
    value = std::move(*body);
  } else {
    value = {true, std::nullopt, "Could not load credits (HTTP " + std::to_string(answer->status) + ")."};
  }

  // Must come before the cache is touched: if the user signed out or switched during the request,
  // this answer belongs to the previous session.
  if (auth->generation() != generation) return std::unexpected(std::string("Account changed."));
  // An error is not cached and also drops the older balance, so the next call asks the service
  // again.
  if (value.error) clear_credits_cache(app);
  else store_credits(app, base_url, user_id, value);
  return value;
}

void sign_out_account(App& app) {
  auth_debug_log("sign_out_account");
  auto auth = auth_controller(app);
  std::optional<std::string> bearer;
  std::optional<platform::PendingCredential<>> removal;
  {
    // The bearer is copied before local_sign_out erases it, since the remote call below still
    // needs it. The gate keeps other account changes out between the two steps and is released
    // before any waiting.
    std::lock_guard gate(auth->session_gate());
    bearer = auth->read_bearer();
    removal = local_sign_out(app, *auth);
  }
  // The stored bearer is normally gone when the command answers; a store
  // that does not answer holds the sign-out up for a second at most.
  (void)removal->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  if (!bearer) return;

  const auto url = net::auth_api_url("/sign-out");
  auto request = net::new_request(net::client_for(net::HttpPurpose::account_api, url), "POST", url);
  if (!request.bearer(*bearer)) {
    auth_debug_log("remote sign-out skipped: sign-in token withheld from " + net::origin_for_log(url));
    return;
  }
  auto answer = request.send();
  std::optional<std::string> failure;
  if (!answer) {
    // A 401 means that the service no longer accepts the token, so there is nothing left to sign
    // out.
    failure = "Network error while signing out: " + answer.error().description;
  } else if (!answer->ok() && answer->status != 401) {
    failure = "Remote sign-out failed (HTTP " + net::status_text(answer->status) + ").";
  }
  if (failure) auth_debug_log("remote sign-out failed after local sign-out: " + *failure);
}

}  // namespace quillow::auth

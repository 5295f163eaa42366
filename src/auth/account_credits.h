#pragma once

#include <core/app.h>
#include <core/json.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quillow::auth {

// The credit balance as the page receives it.
struct AccountCredits {
  bool ui_visible = false;
  std::optional<std::uint64_t> balance;
  std::optional<std::string> error;

  bool operator==(const AccountCredits&) const = default;
};

Json account_credits_json(const AccountCredits& credits);

// The balance of the signed-in account, from a 30-second cache per account
// and service unless `force_refresh`. Fails with one readable text.
Result<AccountCredits> get_account_credits(App& app, bool force_refresh);

void clear_credits_cache(const App& app);

// The last balance read, for the signed-in account and service it came
// from, behind "credits cache lock". Setup registers it.
struct CreditsCache {
  struct Entry {
    std::string base_url;
    std::string user_id;
    AccountCredits value;
    std::chrono::steady_clock::time_point stored_at;
  };
  std::mutex mutex;
  std::optional<Entry> entry;
};

void register_credits_cache(App& app);

// Signs out locally at once, then tells the service; a remote failure is
// only a debug line.
void sign_out_account(App& app);

}  // namespace quillow::auth

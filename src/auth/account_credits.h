#pragma once

#include <core/app.h>
#include <core/json.h>

#include <cstdint>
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

void clear_credits_cache();

// Signs out locally at once, then tells the service; a remote failure is
// only a debug line.
void sign_out_account(App& app);

}  // namespace quillow::auth

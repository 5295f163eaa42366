#pragma once

namespace quillow {
class Router;
}

namespace quillow::auth {

// get_account_state, start_account_login, cancel_account_login,
// sign_out_account, get_account_credits.
void register_commands(Router& router);

}  // namespace quillow::auth

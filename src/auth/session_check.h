#pragma once

#include <auth/auth_controller.h>
#include <auth/http_client.h>
#include <core/app.h>

namespace quillow::auth {

// Checks the bearer in memory with the service at start-up and turns the
// answer into the account state: signed in, signed out (local sign-out) or
// offline pending verification. The answer is applied only while the
// generation and the bearer are still those the check started with.
// Answers false when the control abandoned it (nothing was applied).
bool verify_session(App& app, AuthController& auth, const SendControl& control);

// Checks an offline-pending session again (the control panel came back into
// view), at most once a minute; any other state asks nothing. Answers
// whether a check was made.
bool recheck_offline_session(App& app, AuthController& auth);

}  // namespace quillow::auth

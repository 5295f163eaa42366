#pragma once

#include <auth/auth_controller.h>
#include <core/app.h>
#include <net/http_client.h>

#include <chrono>
#include <memory>

namespace quillow::auth {

// Checks the bearer in memory with the service at start-up and turns the
// answer into the account state: signed in, signed out (local sign-out) or
// offline pending verification. The answer is applied only while the
// generation and the bearer are still those the check started with.
// Answers false when the control abandoned it (nothing was applied).
bool verify_session(App& app, AuthController& auth, const net::SendControl& control);

// Checks an offline-pending session again (the control panel came back into
// view), at most once a minute; any other state asks nothing. Answers
// whether a check was made.
bool recheck_offline_session(App& app, AuthController& auth);

// How long a start-up check that outran the start-up limit may take in the
// background.
inline constexpr std::chrono::seconds kBackgroundSessionCheckLimit{120};

// The start-up check ran out of time: checks the same bearer again on the
// runtime, so the account state (and its event) follows the answer when it
// comes. A check that runs out of time again leaves the session offline
// pending, which `recheck_offline_session` retries.
void finish_session_check_in_background(App& app, std::shared_ptr<AuthController> auth,
                                        std::chrono::milliseconds limit = kBackgroundSessionCheckLimit);

}  // namespace quillow::auth

#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillow::platform {

enum class InstanceRole {
  first,          // this process runs the program; later starts reach `on_request`
  handed_over,    // another process runs it and was asked to show itself
  not_answering,  // another process holds the claim but did not answer in time
};

// How long a later start waits for the running program to answer, from its
// first attempt to reach it (a program that is just starting has no socket yet).
inline constexpr std::chrono::milliseconds kInstanceAnswerLimit{10'000};

// How long the running program's serving thread waits for the thread that
// takes a request (its main thread) before it answers "not answering". Below
// the answer limit, so that a later start hears that answer.
inline constexpr std::chrono::milliseconds kInstanceTakeLimit{7'000};

// Called by the thread that took a later start's request; may be called from
// any thread, late or more than once.
using InstanceRequestTaken = std::function<void()>;

// One program per user: the first process to claim `folder` keeps the claim
// until it ends (also when it is killed, and whatever happens to the folder's
// files meanwhile: its lock and socket are made again). A later claim asks the first
// process to show itself and answers `handed_over`, or `not_answering` when
// the first is stopped, frozen or has lost its socket for longer than
// `answer_limit`. `on_request` runs on a serving thread of its own, once per
// later start, and must only hand the request on: the later start hears
// `handed_over` once `taken` is called, and `not_answering` when that has
// not happened within `take_limit` (a hung main thread). An error means the
// claim could not be made at all.
std::expected<InstanceRole, std::string> claim_single_instance(
    const std::filesystem::path& folder, std::function<void(InstanceRequestTaken taken)> on_request,
    std::chrono::milliseconds answer_limit = kInstanceAnswerLimit,
    std::chrono::milliseconds take_limit = kInstanceTakeLimit);

}  // namespace quillow::platform

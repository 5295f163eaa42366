#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillow::platform {

enum class InstanceRole {
  first,        // this process runs the program; later starts reach `on_request`
  handed_over,  // another process runs it and was asked to show itself
};

// One program per user: the first process to claim `folder` keeps the claim
// until it ends (also when it is killed). A later claim asks the first
// process to show itself and answers `handed_over`. `on_request` runs on a
// thread of its own, once per later start.
std::expected<InstanceRole, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                               std::function<void()> on_request);

}  // namespace quillow::platform

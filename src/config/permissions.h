#pragma once

#include <span>
#include <string_view>

namespace quillow::config {

// Shell operations the page may invoke ("plugin:<module>|<command>"), and
// the windows they are granted to. Everything else is refused.
std::span<const std::string_view> granted_shell_commands();
std::span<const std::string_view> granted_windows();

bool page_may_invoke(std::string_view window_label, std::string_view invocation);

// The refusal the page receives.
std::string refused_shell_command(std::string_view window_label, std::string_view invocation);

}  // namespace quillow::config

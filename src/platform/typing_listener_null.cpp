/*
 * Stands in where no desktop input hook is provided: the listener fails at once.
 */
#include <platform/typing_listener.h>

namespace quillow::platform {

std::expected<void, std::string> run_input_listener(const std::function<void(InputEvent)>&) {
  return std::unexpected(std::string("no desktop input listener on this system"));
}

}  // namespace quillow::platform

#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quillow::platform {

// Puts a verified update package in place of the installed program. On
// success the caller ends the program: the swap happens once it has exited.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  virtual std::expected<void, std::string> install(const std::filesystem::path& package) = 0;
};

// Linux: the package is the new program file (a self-contained executable
// such as an AppImage). It is copied beside the running executable as
// "<name>.new"; a detached launcher waits for this process to exit, renames
// the old file to "<name>.old" and the new one into place, starts it, and
// removes the old one only once the new one has stayed up (else it puts the
// old one back and starts that).
std::shared_ptr<UpdateInstaller> make_system_update_installer();

// The same with the installed program's path given (tests).
std::shared_ptr<UpdateInstaller> make_update_installer_for(std::filesystem::path installed_program);

}  // namespace quillow::platform

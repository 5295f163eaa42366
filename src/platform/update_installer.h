#pragma once

#include <chrono>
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

// How long the launcher waits for the new program to say it is up, and how
// long it must then stay up before the old program file is removed.
struct UpdateLaunchLimits {
  std::chrono::seconds ready{120};
  std::chrono::seconds settle{10};
};

// Linux: the package is the new program file (a self-contained executable
// such as an AppImage). It is copied beside the running executable as
// "<name>.new"; a detached launcher waits for this process to exit, renames
// the old file to "<name>.old" and the new one into place and starts it. The
// old file is removed only once the new program has said it is up
// (`signal_update_ready`) and stayed up; a new program that exits first
// (after it said it is up: with a status other than 0), or says nothing
// within the limit (it is stopped), is replaced by the old one, which is
// started again.
std::shared_ptr<UpdateInstaller> make_system_update_installer();

// The same with the installed program's path given (tests).
std::shared_ptr<UpdateInstaller> make_update_installer_for(std::filesystem::path installed_program,
                                                           UpdateLaunchLimits limits = {});

// The variable through which the launcher names the file that a program it
// started creates once it is up.
inline constexpr const char* kUpdateReadyVariable = "QUILLOW_UPDATE_READY_FILE";

// Tells the launcher that started this program, if one did, that it is up.
void signal_update_ready();

}  // namespace quillow::platform

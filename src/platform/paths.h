#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillow::platform {

// Roaming application data: $XDG_DATA_HOME/<identifier> (default ~/.local/share).
std::expected<std::filesystem::path, std::string> roaming_data_dir(std::string_view identifier);

// Local application data: $LOCALAPPDATA/<identifier> when set, else
// $XDG_STATE_HOME/<identifier> (default ~/.local/state).
std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier);

// The user's downloads folder ($XDG_DOWNLOAD_DIR, else ~/Downloads).
std::expected<std::filesystem::path, std::string> downloads_dir();

// Full path of the running executable.
std::expected<std::filesystem::path, std::string> executable_path();

// The program file as installed, the one an update replaces and a login
// starts: the AppImage named by $APPIMAGE when the running executable lies
// inside that image's mount ($APPDIR), else the running executable.
std::expected<std::filesystem::path, std::string> installed_program_path();

}  // namespace quillow::platform

#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace quillow::media_processing::testing {

// Writes an executable shell script standing in for a helper program.
inline void write_helper_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
}

}  // namespace quillow::media_processing::testing

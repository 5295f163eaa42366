#pragma once

#include <string>

namespace quillow::library {

// A fresh version-4 UUID from the system's secure random source, lower
// case and hyphenated (36 characters).
std::string new_uuid_v4();

}  // namespace quillow::library

#pragma once

#include <string>
#include <string_view>

namespace quillow {

// A-Z become a-z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Equal once A-Z are folded to a-z (header names, host names).
bool ascii_iequals(std::string_view a, std::string_view b);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace quillow

#pragma once

#include <nlohmann/json.hpp>

namespace quillow {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace quillow

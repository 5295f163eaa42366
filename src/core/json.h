#pragma once

#include <nlohmann/json.hpp>

namespace quillow {

// Objects keep their members in insertion order, as the page and stored
// files expect. (Where a sorted form is wanted, nlohmann::json is named.)
using Json = nlohmann::ordered_json;

}  // namespace quillow

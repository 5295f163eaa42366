#pragma once

#include <nlohmann/json.hpp>

namespace quillow {

// Objects keep their members in insertion order, as the page and stored files expect.
using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace quillow

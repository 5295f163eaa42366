#pragma once

#include <core/json.h>
#include <net/service_error.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillow::action_lifecycle {

// The built-in service origin.
std::string service_base_url();
std::string trim_trailing_slashes(std::string_view text);
// trim_trailing_slashes(service_base_url()) + path.
std::string service_url(std::string_view path);

// "[quillow-pet-details] " + message on standard error when debugging.
void pet_details_log(std::string_view message);

std::string trimmed_copy(std::string_view text);

// A JSON POST with the bearer: the parsed answer or a ServiceError. Holds
// no lock while it waits; never retries.
net::ServiceResult<Json> post_json(const std::string& url, const Json& body, const std::string& bearer);

}  // namespace quillow::action_lifecycle

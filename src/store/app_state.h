#pragma once

#include <store/database.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillow::store {

// Rows of `app_state`, one text value per key, on a connection whose lock
// the caller holds. No row reads as none.
Result<std::optional<std::string>> read_app_state(Connection& connection, std::string_view key);

// Inserts the value or replaces the stored one; `updated_at_ms` is now.
Result<> write_app_state(Connection& connection, std::string_view key, std::string_view value);

}  // namespace quillow::store

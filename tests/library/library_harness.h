#pragma once

#include <account_harness.h>

#include <library/pet_list_cache.h>
#include <store/database.h>
#include <store/sqlite.h>

#include <filesystem>
#include <string>

namespace quillow::testing {

inline constexpr const char* kMochi = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b01";    // free cat
inline constexpr const char* kBiscuit = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b02";  // free dog
inline constexpr const char* kPepper = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b03";   // premium cat
inline constexpr const char* kJuniper = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b04";  // premium dog
inline constexpr const char* kClover = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b05";   // Ada's private cat

// The account harness with a migrated database, the updater, the catalog
// actions cache and the library's commands, against the stand-in as both
// service and download host.
struct LibraryHarness : AccountHarness {
  LibraryHarness();
  ~LibraryHarness();

  store::Database& database() const;
  // Signs Ada in locally with the stand-in's bearer.
  void sign_in_ada();
  std::string error_text(const CommandResult& result) const;
  std::filesystem::path pets() const { return t.roaming() / "pets"; }

  // One column of one row, as text ("NULL" for NULL).
  std::string column(const std::string& sql, const std::string& id) const;
};

}  // namespace quillow::testing

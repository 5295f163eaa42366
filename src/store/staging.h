#pragma once

#include <core/result.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace quillow::store {

// Deletes the direct children of `folder` whose names begin with one of
// `prefixes`: a real folder with everything in it, anything else (a file, a
// link) by itself. Links are never followed, and a `folder` that is itself
// a link is not listed. A folder that cannot be listed is nothing to do.
// With `stop_on_error` the first failed deletion ends the sweep with its
// text; without it, failures are skipped.
Result<> remove_prefixed_children(const std::filesystem::path& folder, std::initializer_list<std::string_view> prefixes,
                                  bool stop_on_error);

// True when `path` is a folder and not a link to one.
bool is_real_folder(const std::filesystem::path& path);

}  // namespace quillow::store

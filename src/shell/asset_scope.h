#pragma once

// Which local file an asset-scheme request may read.

#include <expected>
#include <filesystem>
#include <string_view>

namespace quillow::shell {

enum class AssetRefusal {
  outside_scope,  // answered 403
  not_found,      // answered 404
};

// `requested` is the decoded request path with its leading "/" removed: an
// absolute file path. The answer is the file's canonical path when it is a
// regular file lying below `root` once every link is resolved.
std::expected<std::filesystem::path, AssetRefusal> resolve_scoped_file(const std::filesystem::path& root,
                                                                       std::string_view requested);

}  // namespace quillow::shell

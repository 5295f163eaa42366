#include <shell/asset_scope.h>

#include <algorithm>

namespace quillow::shell {

namespace {

// True when `path` lies strictly below `root`, component by component.
bool strictly_below(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin(), re = root.end();
  auto p = path.begin(), pe = path.end();
  // A trailing separator leaves an empty last component; ignore it.
  if (r != re && std::prev(re)->empty()) --re;
  auto [ri, pi] = std::mismatch(r, re, p, pe);
  return ri == re && pi != pe;
}

}  // namespace

std::expected<std::filesystem::path, AssetRefusal> resolve_scoped_file(const std::filesystem::path& root,
                                                                       std::string_view requested) {
  namespace fs = std::filesystem;
  if (requested.empty() || requested.find('\0') != std::string_view::npos) {
    return std::unexpected(AssetRefusal::not_found);
  }
  const fs::path target(requested);
  if (!target.is_absolute()) return std::unexpected(AssetRefusal::outside_scope);

  std::error_code ec;
  const fs::path scope = fs::weakly_canonical(root, ec);
  if (ec || scope.empty()) return std::unexpected(AssetRefusal::outside_scope);

  // First the lexical and link-resolved prefix, so that nothing outside the
  // scope is even looked at; then the full resolution of the file itself.
  const fs::path near = fs::weakly_canonical(target, ec);
  if (ec || !strictly_below(scope, near)) return std::unexpected(AssetRefusal::outside_scope);

  const fs::path real = fs::canonical(target, ec);
  if (ec) return std::unexpected(AssetRefusal::not_found);
  if (!strictly_below(scope, real)) return std::unexpected(AssetRefusal::outside_scope);
  if (!fs::is_regular_file(real, ec) || ec) return std::unexpected(AssetRefusal::not_found);
  return real;
}

}  // namespace quillow::shell

/*
 * Deletes the entries directly inside a folder whose names start with one of the given prefixes,
 * without following links.
 */
#include <store/staging.h>

#include <fmt/format.h>

namespace quillow::store {

bool is_real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // `symlink_status` looks at the link itself, so a link to a folder is not a real folder; neither
  // is a missing path.
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

Result<> remove_prefixed_children(const std::filesystem::path& folder, std::initializer_list<std::string_view> prefixes,
                                  bool stop_on_error) {
  // A missing folder has nothing to remove and counts as success.
  if (!is_real_folder(folder)) return {};
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    bool staged = false;
    for (auto prefix : prefixes) staged = staged || name.starts_with(prefix);
    if (!staged) continue;
    std::error_code removed;
    // remove_all does not follow links inside the tree either.
    if (is_real_folder(it->path())) std::filesystem::remove_all(it->path(), removed);
    else std::filesystem::remove(it->path(), removed);
    // Without `stop_on_error`, an entry that cannot be removed is passed over.
    if (removed && stop_on_error) return std::unexpected(fmt::format("{}: {}", it->path().string(), removed.message()));
  }
  return {};
}

}  // namespace quillow::store

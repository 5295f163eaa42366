/*
 * Plays the desktop for tests: it answers monitor and cursor queries from fields the test sets,
 * and keeps captured areas, clipboard images and opened addresses for later inspection. The
 * recorded lists and the monitor list are handled under one mutex, and inspection methods return
 * copies. Which monitor a window is on comes from the position reported by the window role given
 * to `hold_windows`.
 */
#include <support/recording_desktop.h>

namespace quillow::testing {

std::vector<Monitor> RecordingDesktop::monitors() const {
  std::lock_guard lock(mutex_);
  return monitor_list;
}

std::optional<Monitor> RecordingDesktop::monitor_at(PhysicalPoint p) const {
  std::lock_guard lock(mutex_);
  for (const auto& m : monitor_list) {
    // Right and bottom edges are exclusive: with a 1920-wide monitor at 0, x = 1919 is inside and
    // x = 1920 belongs to a neighbour.
    if (p.x >= m.area.x && p.y >= m.area.y && p.x < m.area.x + static_cast<std::int32_t>(m.area.width) &&
        p.y < m.area.y + static_cast<std::int32_t>(m.area.height))
      return m;
  }
  return std::nullopt;
}

Result<PhysicalPoint> RecordingDesktop::cursor_position() const { return cursor; }

std::optional<Monitor> RecordingDesktop::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (primary_index >= monitor_list.size()) return std::nullopt;
  return monitor_list[primary_index];
}

// Takes no lock itself, because `monitor_at` locks the mutex.
std::optional<Monitor> RecordingDesktop::current_monitor(std::string_view label) const {
  if (!windows_) return std::nullopt;
  auto position = windows_->outer_position(label);
  if (!position) return std::nullopt;
  return monitor_at(*position);
}

void RecordingDesktop::on_monitors_changed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  on_monitors_changed_ = std::move(handler);
}

void RecordingDesktop::change_monitors(std::vector<Monitor> monitors) {
  // Copied under the lock but called after its release, so that the handler can query the monitors
  // without deadlock.
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    monitor_list = std::move(monitors);
    handler = on_monitors_changed_;
  }
  if (handler) handler();
}

Result<RgbaImage> RecordingDesktop::capture_screen(PhysicalRect area) const {
  std::lock_guard lock(mutex_);
  // Recorded before the refusal check, so refused attempts show up in `captured_areas()` too.
  captured_.push_back(area);
  if (refused.contains("capture screen")) return std::unexpected(std::string("refused"));
  RgbaImage image{area.width, area.height, {}};
  image.pixels.reserve(std::size_t(area.width) * area.height * 4);
  for (std::size_t i = 0; i < std::size_t(area.width) * area.height; ++i)
    image.pixels.insert(image.pixels.end(), {screen_color.r, screen_color.g, screen_color.b, screen_color.a});
  return image;
}

Result<> RecordingDesktop::set_clipboard_image(const RgbaImage& image) {
  std::lock_guard lock(mutex_);
  if (refused.contains("set clipboard")) return std::unexpected(std::string("refused"));
  clipboard_ = image;
  return {};
}

std::optional<RgbaImage> RecordingDesktop::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<PhysicalRect> RecordingDesktop::captured_areas() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

Result<> RecordingDesktop::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  urls_.emplace_back(url);
  return {};
}

std::vector<std::string> RecordingDesktop::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

}  // namespace quillow::testing

/*
 * Stands in for a window system with a map of window states that the setters write and the queries
 * read. Setters go through one macro that logs the request, applies a scripted refusal, looks the
 * window up and then changes it, all under the mutex. Events sent to windows are appended to a
 * list and delivered nowhere. Sizes are held in logical units and turned into physical ones on
 * request, with the scale taken from the linked desktop.
 */
#include <support/recording_windows.h>

#include <config/app_config.h>

#include <cmath>

namespace quillow::testing {

void RecordingWindows::emit_all(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({"*", std::string(event), payload});
}

void RecordingWindows::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), payload});
}

Result<> RecordingWindows::create_window(const config::WindowRecord& record) {
  std::lock_guard lock(mutex_);
  // Checked before anything is stored, so a refused window appears neither in the map nor in the
  // creation order.
  if (failing_windows.contains(std::string(record.label)))
    return std::unexpected(std::string("window creation refused"));
  Window w;
  w.label = record.label;
  w.visible = record.visible;
  w.title = record.title;
  w.width = record.width;
  w.height = record.height;
  w.always_on_top = record.always_on_top;
  w.shadow = record.shadow;
  // Creating a label again resets its state, position and colours included, while order_ gains a
  // second entry for it.
  windows_[w.label] = w;
  order_.push_back(w.label);
  return {};
}

bool RecordingWindows::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// Takes no lock itself: the caller must already hold mutex_, and taking it again here would
// deadlock. The pointer leads to the live entry, so it is to be used under that same lock.
Result<RecordingWindows::Window*> RecordingWindows::find(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  return &it->second;
}

// Forms the whole body of a setter, returns included. The request is logged before the refusal and
// lookup checks, so operations() also lists calls that failed. With "hide pet" in `refused`,
// hide("pet") is logged, returns "refused" and leaves the window visible, while show("pet") still
// works. A refusal wins over a missing window.
#define QUILLOW_WITH_WINDOW(op, label, body)                                    \
  std::lock_guard lock(mutex_);                                                 \
  const std::string entry_ = std::string(op) + " " + std::string(label);        \
  operations_.push_back(entry_);                                                \
  if (refused.contains(entry_)) return std::unexpected(std::string("refused")); \
  auto w = find(label);                                                         \
  if (!w) return std::unexpected(w.error());                                    \
  body;                                                                         \
  return {}

Result<> RecordingWindows::show(std::string_view label) {
  QUILLOW_WITH_WINDOW("show", label, ((*w)->visible = true, (*w)->minimized = false));
}
Result<> RecordingWindows::hide(std::string_view label) { QUILLOW_WITH_WINDOW("hide", label, (*w)->visible = false); }
// Focus has no state in Window; the log entry is the whole effect, but a refusal or a missing
// window still fails.
Result<> RecordingWindows::set_focus(std::string_view label) { QUILLOW_WITH_WINDOW("focus", label, (void)0); }
Result<> RecordingWindows::set_title(std::string_view label, std::string_view title) {
  QUILLOW_WITH_WINDOW("title", label, (*w)->title = title);
}
Result<> RecordingWindows::set_logical_size(std::string_view label, double width, double height) {
  QUILLOW_WITH_WINDOW("size", label, ((*w)->width = width, (*w)->height = height));
}
Result<> RecordingWindows::set_position(std::string_view label, PhysicalPoint position) {
  QUILLOW_WITH_WINDOW("position", label, (*w)->position = position);
}
Result<> RecordingWindows::set_always_on_top(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("on_top", label, (*w)->always_on_top = on);
}
Result<> RecordingWindows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  QUILLOW_WITH_WINDOW("ignore_cursor", label, (*w)->ignore_cursor = ignore);
}
Result<> RecordingWindows::set_background_color(std::string_view label, Surface surface, Rgba color) {
  QUILLOW_WITH_WINDOW("background", label,
                      (surface == Surface::window ? (*w)->window_color : (*w)->webview_color) = color);
}
Result<> RecordingWindows::set_shadow(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("shadow", label, (*w)->shadow = on);
}
Result<> RecordingWindows::unminimize(std::string_view label) {
  QUILLOW_WITH_WINDOW("unminimize", label, (*w)->minimized = false);
}
Result<> RecordingWindows::set_resizable(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("resizable", label, (*w)->resizable = on);
}
Result<> RecordingWindows::set_maximizable(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("maximizable", label, (*w)->maximizable = on);
}
Result<> RecordingWindows::set_logical_size_limits(std::string_view label, double min_width, double min_height,
                                                   double max_width, double max_height) {
  QUILLOW_WITH_WINDOW("size_limits", label,
                      (*w)->size_limits = (std::array<double, 4>{min_width, min_height, max_width, max_height}));
}
#undef QUILLOW_WITH_WINDOW

Result<bool> RecordingWindows::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Queries can be refused too, here by "is_visible pet", but they leave no entry in operations().
  if (refused.contains("is_visible " + std::string(label))) return std::unexpected(std::string("refused"));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  return it->second.visible;
}

Result<PhysicalPoint> RecordingWindows::outer_position(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  return w->position;
}

Result<PhysicalSize> RecordingWindows::outer_size(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  auto scale = scale_factor(label);
  const double s = scale ? *scale : 1.0;
  // Logical size times scale, rounded to nearest with halves going up: a width of 301 at scale 1.5
  // gives 451.5, so 452.
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(w->width * s)),
                      static_cast<std::uint32_t>(std::lround(w->height * s))};
}

Result<double> RecordingWindows::scale_factor(std::string_view label) const {
  // Works on a copy, so mutex_ is free again while the desktop is asked; the desktop may look up a
  // window here in turn.
  auto w = window(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  if (!desktop_) return 1.0;
  if (auto m = desktop_->monitor_at(w->position)) return m->scale_factor;
  const auto monitors = desktop_->monitors();
  // A desktop that lists no monitors counts as scale 1, like no desktop at all.
  return monitors.empty() ? 1.0 : monitors.front().scale_factor;
}

std::vector<std::string> RecordingWindows::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

// Clears the log of requests alone; windows, events and creation order stay, so a test can set up
// first and then check just what follows.
void RecordingWindows::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

std::vector<RecordingWindows::Event> RecordingWindows::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingWindows::window_order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::optional<RecordingWindows::Window> RecordingWindows::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillow::testing

/*
 * Stands in for the whole shell in tests: windows, tray, monitors, clipboard, events and main loop
 * exist only as recorded state. Window operations share one macro that logs the attempt, applies
 * refusals and then changes the stored window. Inspection methods hand out copies taken under
 * `mutex_`, so a test can compare them at leisure. Handlers and posted work are taken out under
 * the lock and run after its release, which lets them call back into the shell.
 */
#include <support/recording_shell.h>

#include <config/app_config.h>

#include <cmath>

namespace quillow::testing {

// A broadcast is recorded once under the label "*", not once for each window.
void RecordingShell::emit_all(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({"*", std::string(event), payload});
}

void RecordingShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), payload});
}

Result<> RecordingShell::create_window(const config::WindowRecord& record) {
  std::lock_guard lock(mutex_);
  // A refused creation leaves no trace in either the windows or their order.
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
  // Creating a label again replaces its stored state, while the order list gains a second entry
  // for it.
  windows_[w.label] = w;
  order_.push_back(w.label);
  return {};
}

bool RecordingShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// Takes no lock: the caller must hold `mutex_` and use the pointer only while holding it, since it
// points into `windows_`.
Result<RecordingShell::Window*> RecordingShell::find(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  return &it->second;
}

// The attempt is logged first, so `operations()` also lists refused calls and calls on unknown
// windows. A refusal entry has the same form as a log entry, such as "show pet", and wins over the
// unknown-window error. The macro ends in a return and therefore has to be the last statement of
// its method.
#define QUILLOW_WITH_WINDOW(op, label, body)                                    \
  std::lock_guard lock(mutex_);                                                 \
  const std::string entry_ = std::string(op) + " " + std::string(label);        \
  operations_.push_back(entry_);                                                \
  if (refused.contains(entry_)) return std::unexpected(std::string("refused")); \
  auto w = find(label);                                                         \
  if (!w) return std::unexpected(w.error());                                    \
  body;                                                                         \
  return {}

Result<> RecordingShell::show(std::string_view label) {
  // Showing also restores a minimized window. The outer parentheses keep the comma from splitting
  // the body into two macro arguments.
  QUILLOW_WITH_WINDOW("show", label, ((*w)->visible = true, (*w)->minimized = false));
}
Result<> RecordingShell::hide(std::string_view label) { QUILLOW_WITH_WINDOW("hide", label, (*w)->visible = false); }
// Focus has no stored state; it can be seen only in the operation log.
Result<> RecordingShell::set_focus(std::string_view label) { QUILLOW_WITH_WINDOW("focus", label, (void)0); }
Result<> RecordingShell::set_title(std::string_view label, std::string_view title) {
  QUILLOW_WITH_WINDOW("title", label, (*w)->title = title);
}
Result<> RecordingShell::set_logical_size(std::string_view label, double width, double height) {
  QUILLOW_WITH_WINDOW("size", label, ((*w)->width = width, (*w)->height = height));
}
Result<> RecordingShell::set_position(std::string_view label, PhysicalPoint position) {
  QUILLOW_WITH_WINDOW("position", label, (*w)->position = position);
}
Result<> RecordingShell::set_always_on_top(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("on_top", label, (*w)->always_on_top = on);
}
Result<> RecordingShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  QUILLOW_WITH_WINDOW("ignore_cursor", label, (*w)->ignore_cursor = ignore);
}
Result<> RecordingShell::set_background_color(std::string_view label, Surface surface, Rgba color) {
  // The conditional picks which of the two stored colours is assigned; the other keeps its value.
  QUILLOW_WITH_WINDOW("background", label,
                      (surface == Surface::window ? (*w)->window_color : (*w)->webview_color) = color);
}
Result<> RecordingShell::set_shadow(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("shadow", label, (*w)->shadow = on);
}
Result<> RecordingShell::unminimize(std::string_view label) {
  QUILLOW_WITH_WINDOW("unminimize", label, (*w)->minimized = false);
}
Result<> RecordingShell::set_resizable(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("resizable", label, (*w)->resizable = on);
}
Result<> RecordingShell::set_maximizable(std::string_view label, bool on) {
  QUILLOW_WITH_WINDOW("maximizable", label, (*w)->maximizable = on);
}
Result<> RecordingShell::set_logical_size_limits(std::string_view label, double min_width, double min_height,
                                                 double max_width, double max_height) {
  // Braces do not shield commas from the preprocessor, so the array needs parentheses around it to
  // stay one macro argument.
  QUILLOW_WITH_WINDOW("size_limits", label,
                      (*w)->size_limits = (std::array<double, 4>{min_width, min_height, max_width, max_height}));
}
#undef QUILLOW_WITH_WINDOW

// A query, so it is not logged in `operations()`, yet it can be refused by an "is_visible label"
// entry.
Result<bool> RecordingShell::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (refused.contains("is_visible " + std::string(label))) return std::unexpected(std::string("refused"));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  return it->second.visible;
}

// Works on the copy from `window()`, which does its own locking; holding `mutex_` here would
// deadlock.
Result<PhysicalPoint> RecordingShell::outer_position(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  return w->position;
}

Result<PhysicalSize> RecordingShell::outer_size(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  // Stored sizes are logical, so they are scaled and rounded to whole pixels: a width of 300 at
  // scale 1.5 gives 450, and 101 at 1.25 gives 126.
  auto scale = scale_factor(label);
  const double s = scale ? *scale : 1.0;
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(w->width * s)),
                      static_cast<std::uint32_t>(std::lround(w->height * s))};
}

// The scale of the monitor under the window's top-left corner, else the first.
Result<double> RecordingShell::scale_factor(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  if (auto m = monitor_at(w->position)) return m->scale_factor;
  // A window outside every monitor still gets a scale, and 1.0 serves when there are no monitors
  // at all.
  return monitor_list.empty() ? 1.0 : monitor_list.front().scale_factor;
}

std::vector<Monitor> RecordingShell::monitors() const {
  std::lock_guard lock(mutex_);
  return monitor_list;
}

std::optional<Monitor> RecordingShell::monitor_at(PhysicalPoint p) const {
  std::lock_guard lock(mutex_);
  // Edges on the right and bottom are exclusive, so monitors side by side do not both claim their
  // border. Where areas overlap, the earlier entry wins.
  for (const auto& m : monitor_list) {
    if (p.x >= m.area.x && p.y >= m.area.y && p.x < m.area.x + static_cast<std::int32_t>(m.area.width) &&
        p.y < m.area.y + static_cast<std::int32_t>(m.area.height))
      return m;
  }
  return std::nullopt;
}

Result<PhysicalPoint> RecordingShell::cursor_position() const { return cursor; }

std::optional<Monitor> RecordingShell::primary_monitor() const {
  std::lock_guard lock(mutex_);
  // An index past the end means no primary monitor, which also covers an empty list.
  if (primary_index >= monitor_list.size()) return std::nullopt;
  return monitor_list[primary_index];
}

std::optional<Monitor> RecordingShell::current_monitor(std::string_view label) const {
  auto w = window(label);
  if (!w) return std::nullopt;
  return monitor_at(w->position);
}

void RecordingShell::on_monitors_changed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  on_monitors_changed_ = std::move(handler);
}

void RecordingShell::change_monitors(std::vector<Monitor> monitors) {
  // The handler is called only after the new list is in place and the lock is released, so it can
  // read the changed monitors.
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    monitor_list = std::move(monitors);
    handler = on_monitors_changed_;
  }
  if (handler) handler();
}

Result<RgbaImage> RecordingShell::capture_screen(PhysicalRect area) const {
  std::lock_guard lock(mutex_);
  // Logged ahead of the refusal check, so a test can see the area of a refused capture.
  captured_.push_back(area);
  if (refused.contains("capture screen")) return std::unexpected(std::string("refused"));
  RgbaImage image{area.width, area.height, {}};
  // Four bytes per pixel: a 2 by 3 area takes 24. The cast comes first so that the product is
  // computed in `size_t`, not in the narrower type of the sides.
  image.pixels.reserve(std::size_t(area.width) * area.height * 4);
  for (std::size_t i = 0; i < std::size_t(area.width) * area.height; ++i)
    image.pixels.insert(image.pixels.end(), {screen_color.r, screen_color.g, screen_color.b, screen_color.a});
  return image;
}

Result<> RecordingShell::set_clipboard_image(const RgbaImage& image) {
  std::lock_guard lock(mutex_);
  // A refusal leaves the previous clipboard image in place.
  if (refused.contains("set clipboard")) return std::unexpected(std::string("refused"));
  clipboard_ = image;
  return {};
}

std::optional<RgbaImage> RecordingShell::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<PhysicalRect> RecordingShell::captured_areas() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

std::vector<std::string> RecordingShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void RecordingShell::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

Result<> RecordingShell::create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                                     TrayClickHandler on_click) {
  std::lock_guard lock(mutex_);
  // Failing before any assignment keeps an earlier tray and its handlers as they were.
  if (!tray_available) return std::unexpected(std::string("no system tray available"));
  // There is room for one tray: creating another replaces the id, menu and both handlers.
  tray_id_ = id;
  tray_menu_ = std::move(menu);
  on_menu_ = std::move(on_menu);
  on_click_ = std::move(on_click);
  return {};
}

bool RecordingShell::has_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return tray_id_ && *tray_id_ == id;
}

// Only the menu changes; the handlers given to `create_tray` stay in force for the new items.
Result<> RecordingShell::set_tray_menu(std::string_view id, std::vector<TrayItem> menu) {
  std::lock_guard lock(mutex_);
  if (!tray_id_ || *tray_id_ != id) return std::unexpected(std::string("no tray icon"));
  tray_menu_ = std::move(menu);
  return {};
}

Result<> RecordingShell::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  urls_.emplace_back(url);
  return {};
}

void RecordingShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first exit request wins; later codes are ignored.
  if (!exit_code_) exit_code_ = code;
}

void RecordingShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

void RecordingShell::run_posted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // Swapping takes the whole batch and leaves an empty queue, so work posted while the batch
    // runs waits for the next call.
    work.swap(posted_);
  }
  for (auto& w : work) w();
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Labels in order of creation, which the map of windows does not keep.
std::vector<std::string> RecordingShell::window_order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

// Returns a snapshot: later operations do not change it, and changing it does not touch the shell.
std::optional<RecordingShell::Window> RecordingShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<TrayItem> RecordingShell::tray_menu() const {
  std::lock_guard lock(mutex_);
  return tray_menu_;
}

// The id goes to the handler without being looked up in the menu, so a test can send ids that are
// not listed. Before a tray exists, nothing happens.
void RecordingShell::click_tray_item(const std::string& id) {
  TrayMenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_menu_;
  }
  if (handler) handler(id);
}

void RecordingShell::click_tray_icon(TrayClick click) {
  TrayClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_click_;
  }
  if (handler) handler(click);
}

std::vector<std::string> RecordingShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

// Empty until `exit` has been called, which tells no request from a request with code 0.
std::optional<int> RecordingShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace quillow::testing

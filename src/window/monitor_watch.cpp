#include <window/pet_window.h>

#include <core/native_log.h>

#include <cmath>

namespace quillow::window {

// After a monitor went away or changed, the pet could stand where no screen
// is. A running game gives the window back first; then the window is moved
// inside the work area it now belongs to and the position saved.
void keep_pet_on_screen(App& app) {
  if (!app.windows().has_window(kPetLabel)) return;
  auto& state = window_state(app);
  std::unique_lock<NamedMutex> held(state.hide_seek_mutex);
  if (state.session) {
    held.unlock();
    auto cancelled = cancel_hide_seek(app);
    if (!cancelled) return;
    held = std::move(*cancelled);
  }
  auto rect = logical_from_physical(app, kPetLabel);
  if (!rect) return;
  auto area = monitor_work_areas(app, kPetLabel, *rect);
  if (!area) return;
  auto [x, y] = clamp_into(rect->x, rect->y, rect->width, rect->height, *area);
  if (x == std::round(rect->x) && y == std::round(rect->y)) return;
  if (!set_window_position_logical(app, kPetLabel, x, y)) return;
  follow_pet_with_bubble(app, {x, y, rect->width, rect->height});
  (void)store_pet_position(app, kPetLabel);
  native_log(app, "[native] pet-window-reclamped x=" + std::to_string(std::llround(x)) +
                      " y=" + std::to_string(std::llround(y)));
}

}  // namespace quillow::window

/*
 * Input pass-through is the one operation here that changes a window, by way of its extended
 * style. Shapes, frames and compositor changes need no work, so their functions give fixed answers
 * that keep shared callers going: cuts succeed, layouts stay valid and no event is of interest.
 */
#include <platform/window_input.h>

#include <windows.h>

namespace quillow::platform {

std::expected<void, std::string> set_input_passthrough(NativeWindow window, bool passthrough) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.id));
  if (!hwnd) return std::unexpected(std::string("no native window"));
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // Turning it on also makes the window layered, and turning it off leaves that flag set: a style
  // of 0 becomes 0x80020, then 0x80000.
  style = passthrough ? (style | WS_EX_TRANSPARENT | WS_EX_LAYERED) : (style & ~LONG_PTR(WS_EX_TRANSPARENT));
  // SetWindowLongPtrW returns the previous style, which may rightly be 0. Clearing the last error
  // first lets a 0 from success be told from a 0 from failure.
  SetLastError(0);
  if (!SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style) && GetLastError() != 0)
    return std::unexpected("setting the window's input style failed (error " + std::to_string(GetLastError()) + ")");
  return {};
}

// Windows composes every desktop: transparent windows are see-through as they are.
std::expected<void, std::string> set_visible_shape(NativeWindow, const std::optional<std::vector<WindowArea>>&) {
  return {};
}

// Only the id is filled in; size and depth stay 0 and there are no frames.
std::expected<WindowLayout, std::string> window_layout(NativeWindow window) { return WindowLayout{.id = window.id}; }

bool changes_window_layout(const WindowLayout&, const void*) { return false; }

// Leaves `pending` untouched, which fits read_cut_errors having nothing to report.
void set_visible_shape_painted(NativeWindow, const WindowLayout&, const std::vector<WindowArea>&, const WindowPicture&,
                               PendingCuts&) {}

void release_cut_canvas(NativeWindow, PendingCuts& pending) { pending.canvas.reset(); }

CutErrors read_cut_errors(NativeWindow, PendingCuts&) { return {}; }

CutExposure cut_exposure(const PendingCuts&, const void*) { return CutExposure::none; }

// Windows draws no frame of its own round a window without decorations.
std::expected<void, std::string> follow_into_frames(NativeWindow) { return {}; }

std::uint64_t reparented_window(const void*) { return 0; }

std::expected<bool, std::string> compositor_running(NativeWindow) { return true; }

// An error instead of an empty watch tells the caller that there is no change to wait for.
std::expected<CompositorWatch, std::string> watch_compositor(NativeWindow) {
  return std::unexpected(std::string("the desktop always composites"));
}

bool is_compositor_change(const CompositorWatch&, const void*) { return false; }

}  // namespace quillow::platform

#include <platform/window_input.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace quillow::platform {

std::expected<void, std::string> set_input_passthrough(NativeWindow window, bool passthrough) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || !window.id) return std::unexpected(std::string("no native window"));
  const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return std::unexpected(std::string("the X server has no SHAPE extension"));
  const auto id = static_cast<xcb_window_t>(window.id);
  const xcb_void_cookie_t cookie =
      passthrough ? xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0,
                                                 0, 0, nullptr)
                  : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
  // Checked: the server has applied it when this returns, so the next
  // click of any client already sees the new input region.
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected("setting the window's input shape failed (X error " + std::to_string(code) + ")");
  }
  return {};
}

}  // namespace quillow::platform

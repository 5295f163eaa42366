#include <platform/window_input.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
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

namespace {

std::int16_t coord16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX)); }
std::uint16_t extent16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, UINT16_MAX)); }

std::expected<void, std::string> checked(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected(std::string(what) + " failed (X error " + std::to_string(code) + ")");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> set_visible_shape(NativeWindow window, const std::optional<std::vector<WindowArea>>& areas) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || !window.id) return std::unexpected(std::string("no native window"));
  const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return std::unexpected(std::string("the X server has no SHAPE extension"));
  const auto id = static_cast<xcb_window_t>(window.id);
  if (!areas) return checked(c, xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE), "clearing the window's shape");
  std::vector<xcb_rectangle_t> rects;
  rects.reserve(areas->size());
  for (const auto& a : *areas) {
    if (a.width && a.height) rects.push_back({coord16(a.x), coord16(a.y), extent16(a.width), extent16(a.height)});
  }
  return checked(c,
                 xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                                              static_cast<std::uint32_t>(rects.size()), rects.data()),
                 "setting the window's shape");
}

std::expected<bool, std::string> compositor_running(NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || !window.id) return std::unexpected(std::string("no native window"));
  // The screen whose root the window has.
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window.id)), nullptr);
  if (!tree) return std::unexpected(std::string("the window is gone"));
  const xcb_window_t root = tree->root;
  std::free(tree);
  int screen = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen) {
    if (it.data->root == root) break;
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  if (!atom) return std::unexpected(std::string("the X server did not answer"));
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  if (!owner) return std::unexpected(std::string("the X server did not answer"));
  const bool running = owner->owner != XCB_NONE;
  std::free(owner);
  return running;
}

}  // namespace quillow::platform

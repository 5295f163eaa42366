// A window manager for tests that frames windows as reparenting window managers do:
// each managed window goes into a frame of its own size, at 0,0 in it, and the frame's
// background is black. The frame takes the window's bounding shape when the window is
// managed and, after a change, only once a delay has passed (as a window manager does
// when it comes round to the change's ShapeNotify), so a program that leaves its frame
// to it shows the frame's black in between. The frames are of the screen's default
// depth: under a compositor they are black behind a window's transparent pixels.
//
//   quillow_framing_wm [shape delay in ms, default 60]
//
// Prints "framing" once it owns the screen; exits 1 when another window manager does.

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

struct Frame {
  xcb_window_t frame = XCB_NONE;
  std::optional<Clock::time_point> copy_shape_at;
};

class FramingWm {
 public:
  FramingWm(xcb_connection_t* c, xcb_screen_t* screen, std::chrono::milliseconds delay)
      : c_(c), screen_(screen), delay_(delay) {
    shape_event_ = xcb_get_extension_data(c_, &xcb_shape_id)->first_event + XCB_SHAPE_NOTIFY;
  }

  bool take_screen() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (auto* error =
            xcb_request_check(c_, xcb_change_window_attributes_checked(c_, screen_->root, XCB_CW_EVENT_MASK, &mask))) {
      std::free(error);
      return false;
    }
    // Windows mapped before it started are framed now.
    auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      auto a = reply(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr));
      if (a && !a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE) manage(children[i]);
    }
    xcb_flush(c_);
    return true;
  }

  int run() {
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(c_)) return 0;
      copy_due_shapes();
      xcb_flush(c_);
      (void)poll(&fd, 1, next_timeout());
    }
  }

 private:
  void manage(xcb_window_t client) {
    if (frames_.contains(client)) return;
    auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, client), nullptr));
    if (!g) return;
    Frame f;
    f.frame = xcb_generate_id(c_);
    const std::uint32_t values[] = {screen_->black_pixel,
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, f.frame, screen_->root, g->x, g->y,
                      std::max<std::uint16_t>(1, g->width), std::max<std::uint16_t>(1, g->height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const std::uint32_t no_border = 0;
    xcb_configure_window(c_, client, XCB_CONFIG_WINDOW_BORDER_WIDTH, &no_border);
    xcb_change_save_set(c_, XCB_SET_MODE_INSERT, client);
    xcb_reparent_window(c_, client, f.frame, 0, 0);
    xcb_shape_select_input(c_, client, 1);
    xcb_shape_combine(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_BOUNDING, f.frame, 0, 0, client);
    xcb_map_window(c_, client);
    xcb_map_window(c_, f.frame);
    frames_[client] = f;
  }

  void unmanage(xcb_window_t client, bool destroyed) {
    auto it = frames_.find(client);
    if (it == frames_.end()) return;
    const xcb_window_t frame = it->second.frame;
    frames_.erase(it);
    if (!destroyed) {
      // Back onto the root where the frame stood, for the next map to frame it again.
      if (auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, frame), nullptr)))
        xcb_reparent_window(c_, client, screen_->root, g->x, g->y);
      xcb_change_save_set(c_, XCB_SET_MODE_DELETE, client);
    }
    xcb_destroy_window(c_, frame);
  }

  void configure(const xcb_configure_request_event_t& e) {
    auto it = frames_.find(e.window);
    if (it == frames_.end()) {
      // Not ours: as asked.
      std::uint32_t values[7];
      int n = 0;
      std::uint16_t mask = 0;
      const auto add = [&](std::uint16_t bit, std::uint32_t value) {
        if (e.value_mask & bit) mask |= bit, values[n++] = value;
      };
      add(XCB_CONFIG_WINDOW_X, std::uint32_t(e.x));
      add(XCB_CONFIG_WINDOW_Y, std::uint32_t(e.y));
      add(XCB_CONFIG_WINDOW_WIDTH, e.width);
      add(XCB_CONFIG_WINDOW_HEIGHT, e.height);
      add(XCB_CONFIG_WINDOW_BORDER_WIDTH, e.border_width);
      add(XCB_CONFIG_WINDOW_SIBLING, e.sibling);
      add(XCB_CONFIG_WINDOW_STACK_MODE, e.stack_mode);
      xcb_configure_window(c_, e.window, mask, values);
      return;
    }
    const xcb_window_t frame = it->second.frame;
    auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, frame), nullptr));
    if (!g) return;
    const std::int16_t x = (e.value_mask & XCB_CONFIG_WINDOW_X) ? e.x : g->x;
    const std::int16_t y = (e.value_mask & XCB_CONFIG_WINDOW_Y) ? e.y : g->y;
    const std::uint16_t w = (e.value_mask & XCB_CONFIG_WINDOW_WIDTH) ? e.width : g->width;
    const std::uint16_t h = (e.value_mask & XCB_CONFIG_WINDOW_HEIGHT) ? e.height : g->height;
    std::uint32_t frame_values[5] = {std::uint32_t(x), std::uint32_t(y), w, h, 0};
    std::uint16_t frame_mask =
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    if (e.value_mask & XCB_CONFIG_WINDOW_STACK_MODE) {
      frame_mask |= XCB_CONFIG_WINDOW_STACK_MODE;
      frame_values[4] = e.stack_mode;
    }
    xcb_configure_window(c_, frame, frame_mask, frame_values);
    const std::uint32_t client_values[] = {w, h};
    xcb_configure_window(c_, e.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, client_values);
    // Where the window now is on the root, as a window manager tells its clients.
    xcb_configure_notify_event_t told{};
    told.response_type = XCB_CONFIGURE_NOTIFY;
    told.event = e.window;
    told.window = e.window;
    told.x = x;
    told.y = y;
    told.width = w;
    told.height = h;
    xcb_send_event(c_, 0, e.window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
  }

  void handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == shape_event_) {
      const auto* e = reinterpret_cast<xcb_shape_notify_event_t*>(event);
      auto it = frames_.find(e->affected_window);
      if (it != frames_.end() && e->shape_kind == XCB_SHAPE_SK_BOUNDING && !it->second.copy_shape_at)
        it->second.copy_shape_at = Clock::now() + delay_;
      return;
    }
    switch (type) {
      case XCB_MAP_REQUEST: {
        const auto* e = reinterpret_cast<xcb_map_request_event_t*>(event);
        if (frames_.contains(e->window)) xcb_map_window(c_, e->window);
        else manage(e->window);
        break;
      }
      case XCB_CONFIGURE_REQUEST: configure(*reinterpret_cast<xcb_configure_request_event_t*>(event)); break;
      case XCB_UNMAP_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        auto it = frames_.find(e->window);
        // A window mapped before the frame was made is unmapped by its reparent, told to the root.
        if (it != frames_.end() && e->event == it->second.frame) unmanage(e->window, false);
        break;
      }
      case XCB_DESTROY_NOTIFY: unmanage(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window, true); break;
      default: break;
    }
  }

  void copy_due_shapes() {
    const auto now = Clock::now();
    for (auto& [client, f] : frames_) {
      if (!f.copy_shape_at || *f.copy_shape_at > now) continue;
      f.copy_shape_at.reset();
      xcb_shape_combine(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_BOUNDING, f.frame, 0, 0, client);
    }
  }

  int next_timeout() const {
    std::optional<Clock::time_point> next;
    for (const auto& [client, f] : frames_)
      if (f.copy_shape_at && (!next || *f.copy_shape_at < *next)) next = f.copy_shape_at;
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return int(std::max<long long>(0, wait));
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  std::chrono::milliseconds delay_;
  std::uint8_t shape_event_ = 0;
  std::map<xcb_window_t, Frame> frames_;  // by the window they frame
};

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::milliseconds delay(argc > 1 ? std::atoi(argv[1]) : 60);
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) {
    std::fprintf(stderr, "the X server has no SHAPE extension\n");
    return 1;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  FramingWm wm(c, it.data, delay);
  if (!wm.take_screen()) {
    std::fprintf(stderr, "another window manager owns the screen\n");
    return 1;
  }
  std::printf("framing\n");
  std::fflush(stdout);
  const int code = wm.run();
  xcb_disconnect(c);
  return code;
}

/*
 * Reports that a key went down anywhere on the X display, without passing on which key. It opens
 * its own connection, makes sure XInput 2 is there, selects raw key presses on the root window and
 * then blocks in an event loop. The callback runs on the calling thread, so a slow one delays the
 * next event. There is no successful return: the function ends only with an error text, from the
 * setup or once the connection fails.
 */
#include <platform/typing_listener.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace quillow::platform {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

std::string describe(std::string_view what, int code) {
  return std::string(what) + " (X error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<void, std::string> run_input_listener(const std::function<void(InputEvent)>& on_event) {
  int screen_number = 0;
  XcbConnection connection(xcb_connect(nullptr, &screen_number));
  // xcb_connect returns a connection object even on failure, so the error state is tested, not the
  // pointer.
  if (int error = xcb_connection_has_error(connection.get()))
    return std::unexpected(describe("cannot connect to the X display", error));
  xcb_connection_t* c = connection.get();

  // This reply is cached by the connection and belongs to it, so unlike the others it is not
  // freed.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present)
    return std::unexpected(std::string("keyboard listener: the X server has no XInput extension"));

  xcb_generic_error_t* error = nullptr;
  // XInput 2 expects a client to announce its version before it uses other requests of that
  // version.
  std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), &error), &std::free);
  if (error || !version || version->major_version < 2) {
    const int code = error ? error->error_code : 0;
    std::free(error);
    return std::unexpected(describe("keyboard listener: XInput 2 is not available", code));
  }

  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Raw key presses of every keyboard, delivered to the root window
  // whatever window has the focus. Nothing else is asked for.
  struct {
    // The request reads the mask words straight after the header; the 1 in the header says that
    // one word follows.
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
  error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, screen->root, 1, &selection.head));
  if (error) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected(describe("keyboard listener: selecting raw key events failed", code));
  }

  // Blocks in the X connection until an event arrives: no polling.
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
      auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
      // Extensions share the generic event type, so the opcode must match too before the event
      // number means anything.
      if (generic->extension == extension->major_opcode && generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
        on_event(InputEvent::key_down);
    }
    std::free(event);
  }
  return std::unexpected(describe("keyboard listener: the X connection was closed", xcb_connection_has_error(c)));
}

}  // namespace quillow::platform

#include <platform/window_input.h>

#include <xcb/shape.h>
#include <xcb/xfixes.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace quillow::platform {

namespace {

std::int16_t coord16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}
std::uint16_t extent16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, UINT16_MAX)); }

std::expected<void, std::string> checked(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected(std::string(what) + " failed (X error " + std::to_string(code) + ")");
  }
  return {};
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

WindowLayout::Link link_of(xcb_window_t id, const xcb_get_geometry_reply_t& geometry,
                           const xcb_query_tree_reply_t& tree) {
  return {id, tree.parent == tree.root, geometry.x, geometry.y, geometry.width, geometry.height, geometry.border_width};
}

// The window's size and depth, and its ancestors below the root that are frames of its
// own size holding it at 0,0, nearest first: what a window manager that reparents puts
// round a window it does not decorate. Such a frame takes the window's shape only when
// its manager comes round to it; until then its own background shows where the
// window's shape has cut away. Every window asked about is in `links`.
std::expected<WindowLayout, std::string> ask_layout(xcb_connection_t* c, xcb_window_t id) {
  // Both questions go out together: one round trip.
  const auto geometry_cookie = xcb_get_geometry(c, id);
  const auto tree_cookie = xcb_query_tree(c, id);
  auto geometry = reply(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
  auto tree = reply(xcb_query_tree_reply(c, tree_cookie, nullptr));
  if (!geometry || !tree) return std::unexpected(std::string("the window is gone"));
  WindowLayout layout;
  layout.id = id;
  layout.width = geometry->width;
  layout.height = geometry->height;
  layout.depth = geometry->depth;
  layout.links.push_back(link_of(id, *geometry, *tree));
  for (;;) {
    const xcb_window_t parent = tree->parent;
    if (parent == XCB_NONE || parent == tree->root) return layout;
    // Where the child's inside starts in its parent.
    if (geometry->x + geometry->border_width != 0 || geometry->y + geometry->border_width != 0) return layout;
    const auto next_geometry = xcb_get_geometry(c, parent);
    const auto next_tree = xcb_query_tree(c, parent);
    geometry = reply(xcb_get_geometry_reply(c, next_geometry, nullptr));
    tree = reply(xcb_query_tree_reply(c, next_tree, nullptr));
    // A frame gone meanwhile has nothing to cut.
    if (!geometry || !tree) return layout;
    layout.links.push_back(link_of(parent, *geometry, *tree));
    if (geometry->width != layout.width || geometry->height != layout.height) return layout;
    layout.frames.push_back(parent);
  }
}

// The X error of a request on a frame, if any but that the frame is gone: a frame its
// manager destroyed meanwhile (the window unmapped) needs nothing.
std::expected<void, std::string> check_frame_requests(xcb_connection_t* c, const std::vector<std::uint32_t>& requests,
                                                      const char* what) {
  std::expected<void, std::string> result;
  for (const std::uint32_t sequence : requests) {
    xcb_generic_error_t* error = xcb_request_check(c, xcb_void_cookie_t{sequence});
    if (!error) continue;
    const int code = error->error_code;
    std::free(error);
    if (code != XCB_WINDOW && result)
      result = std::unexpected(std::string(what) + " failed (X error " + std::to_string(code) + ")");
  }
  return result;
}

// The frames let every event through as the window does (an empty input region), or
// take input wherever they show (no input shape of their own).
void pass_frames_through(xcb_connection_t* c, std::span<const std::uint64_t> frames, bool passthrough,
                         std::vector<std::uint32_t>& requests) {
  for (const xcb_window_t f : frames)
    requests.push_back(
        passthrough ? xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                                                   f, 0, 0, 0, nullptr)
                          .sequence
                    : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, f, 0, 0, XCB_NONE).sequence);
}

// A window on a server with SHAPE, its size and depth, and its same-size frames (those
// of the layout it is made of).
struct FramedWindow {
  xcb_connection_t* c = nullptr;
  xcb_window_t id = XCB_NONE;
  std::span<const std::uint64_t> frames;
  std::uint16_t width = 0, height = 0;
  std::uint8_t depth = 0;
};
std::expected<xcb_connection_t*, std::string> shape_connection(NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || !window.id) return std::unexpected(std::string("no native window"));
  const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return std::unexpected(std::string("the X server has no SHAPE extension"));
  return c;
}
FramedWindow framed_of(NativeWindow window, const WindowLayout& layout) {
  return {static_cast<xcb_connection_t*>(window.connection),
          static_cast<xcb_window_t>(layout.id),
          layout.frames,
          extent16(layout.width),
          extent16(layout.height),
          layout.depth};
}
// The window's layout as it stands, on a server with SHAPE.
std::expected<WindowLayout, std::string> layout_now(NativeWindow window) {
  auto c = shape_connection(window);
  if (!c) return std::unexpected(c.error());
  return ask_layout(*c, static_cast<xcb_window_t>(window.id));
}

// The window's own request of one cut, sent and not yet checked; with the picture as the
// window's background, the requests sent meanwhile.
struct ShapeRequests {
  xcb_void_cookie_t own{};
  std::optional<PendingCuts::Painted> painted;
};

static_assert(sizeof(xcb_rectangle_t) == sizeof(std::uint64_t), "rectangles are kept as 64-bit words");

// Sends what gives the window the shape of `areas` (null: its whole self), its frames with it,
// whose requests join `frame_requests`; `kept` holds the rectangles as sent.
ShapeRequests send_shape(const FramedWindow& framed, const std::vector<WindowArea>* areas,
                         std::vector<std::uint64_t>& kept, std::vector<std::uint32_t>& frame_requests) {
  auto* const c = framed.c;
  const xcb_window_t id = framed.id;
  const auto& frames = framed.frames;
  kept.clear();
  if (areas) {
    for (const auto& a : *areas) {
      if (!a.width || !a.height) continue;
      const xcb_rectangle_t r{coord16(a.x), coord16(a.y), extent16(a.width), extent16(a.height)};
      std::memcpy(&kept.emplace_back(), &r, sizeof r);
    }
  }
  const auto* rects = reinterpret_cast<const xcb_rectangle_t*>(kept.data());
  const auto count = static_cast<std::uint32_t>(kept.size());
  ShapeRequests sent;
  // No step uncovers a frame's own pixels: the frames lose what the window loses first
  // (outermost first), the window takes its new shape, and then each frame, nearest
  // first, takes what the window shows.
  if (areas) {
    for (auto f = frames.rbegin(); f != frames.rend(); ++f)
      frame_requests.push_back(xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_INTERSECT, XCB_SHAPE_SK_BOUNDING,
                                                            XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(*f), 0, 0, count,
                                                            rects)
                                   .sequence);
  }
  sent.own = areas ? xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                                  XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, count, rects)
                   : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
  xcb_window_t child = id;
  for (const xcb_window_t f : frames) {
    // A copy of no shape would be one of the window's present size: cleared instead.
    frame_requests.push_back(
        (areas ? xcb_shape_combine_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_BOUNDING, f, 0, 0,
                                           child)
               : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, f, 0, 0, XCB_NONE))
            .sequence);
    child = f;
  }
  return sent;
}

const char* own_shape_request(bool cleared) {
  return cleared ? "clearing the window's shape" : "setting the window's shape";
}

// The window takes the shape of `areas`, its frames with it; waits for the server's answer.
std::expected<void, std::string> shape_framed(const FramedWindow& framed,
                                              const std::optional<std::vector<WindowArea>>& areas) {
  std::vector<std::uint64_t> rects;
  std::vector<std::uint32_t> frame_requests;
  const ShapeRequests sent = send_shape(framed, areas ? &*areas : nullptr, rects, frame_requests);
  auto shaped = checked(framed.c, sent.own, own_shape_request(!areas));
  auto in_frames = check_frame_requests(framed.c, frame_requests, "cutting the window's frame");
  return shaped ? in_frames : shaped;
}

void free_canvas(xcb_connection_t* c, PendingCuts& pending) {
  if (!pending.canvas) return;
  xcb_free_gc(c, pending.canvas->gc);
  xcb_free_pixmap(c, pending.canvas->pixmap);
  pending.canvas.reset();
}

// The window's canvas, kept while the window and its size stay.
const PendingCuts::Canvas& canvas_of(const FramedWindow& framed, PendingCuts& pending) {
  auto* const c = framed.c;
  auto& kept = pending.canvas;
  if (kept && kept->window == framed.id && kept->width == framed.width && kept->height == framed.height) return *kept;
  free_canvas(c, pending);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, framed.depth, pixmap, framed.id, framed.width, framed.height);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  return kept.emplace(PendingCuts::Canvas{framed.id, pixmap, gc, framed.width, framed.height});
}

// Puts the areas of the picture into the canvas, in requests that fit; a single row, or
// rows as wide as the picture's packed rows, go as they are.
void put_areas(xcb_connection_t* c, const PendingCuts::Canvas& canvas, std::uint8_t depth, const WindowPicture& picture,
               std::vector<std::uint8_t>& copied) {
  const std::size_t limit = std::size_t(xcb_get_maximum_request_length(c)) * 4;
  const std::size_t room = limit > 64 ? limit - 64 : 4;
  for (const WindowArea& whole : picture.fresh) {
    const std::int64_t left = std::clamp<std::int64_t>(whole.x, 0, picture.width),
                       right = std::clamp<std::int64_t>(std::int64_t(whole.x) + whole.width, 0, picture.width),
                       top = std::clamp<std::int64_t>(whole.y, 0, picture.height),
                       bottom = std::clamp<std::int64_t>(std::int64_t(whole.y) + whole.height, 0, picture.height);
    if (right <= left || bottom <= top) continue;
    const std::size_t row_bytes = std::size_t(right - left) * 4;
    const std::size_t band = std::max<std::size_t>(1, room / row_bytes);
    for (std::int64_t y = top; y < bottom; y += std::int64_t(band)) {
      const std::size_t n = std::min<std::size_t>(band, std::size_t(bottom - y));
      const std::uint8_t* from = picture.pixels + std::size_t(y) * picture.stride + std::size_t(left) * 4;
      if (n > 1 && picture.stride != row_bytes) {
        copied.resize(row_bytes * n);
        for (std::size_t r = 0; r < n; ++r)
          std::memcpy(copied.data() + row_bytes * r, from + r * picture.stride, row_bytes);
        from = copied.data();
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, canvas.pixmap, canvas.gc, extent16(std::uint64_t(right - left)),
                    extent16(n), coord16(left), coord16(y), 0, depth, static_cast<std::uint32_t>(row_bytes * n), from);
    }
  }
}

// Sends a cut of a window of 32 bits whose newly shown pixels the server paints from
// the window's canvas, `picture`'s fresh areas put into it first; a picture of another
// size or depth gives a plain cut.
ShapeRequests send_painted_shape(const FramedWindow& framed, const std::vector<WindowArea>& areas,
                                 const WindowPicture& picture, PendingCuts& pending) {
  auto* const c = framed.c;
  const xcb_window_t id = framed.id;
  const bool fits = framed.width == picture.width && framed.height == picture.height;
  // Only a picture of the window's size and depth can be its background.
  if (framed.depth != 32 || !fits || !picture.pixels || !picture.width || !picture.height)
    return send_shape(framed, &areas, pending.rectangles, pending.frames);
  const PendingCuts::Canvas& canvas = canvas_of(framed, pending);
  put_areas(c, canvas, framed.depth, picture, pending.pixels);
  // The server paints what the shape uncovers from the background at once.
  const auto background = xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &canvas.pixmap);
  ShapeRequests sent = send_shape(framed, &areas, pending.rectangles, pending.frames);
  const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
  const auto cleared = xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &none);
  sent.painted = PendingCuts::Painted{id, background.sequence, cleared.sequence};
  pending.painted_areas.assign(picture.fresh.begin(), picture.fresh.end());
  return sent;
}

}  // namespace

std::expected<void, std::string> set_input_passthrough(NativeWindow window, bool passthrough) {
  // A frame of the window's size would take the events the window lets through.
  const auto layout = layout_now(window);
  if (!layout) return std::unexpected(layout.error());
  const FramedWindow framed = framed_of(window, *layout);
  auto* const c = framed.c;
  const xcb_window_t id = framed.id;
  const xcb_void_cookie_t cookie =
      passthrough ? xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                                                 id, 0, 0, 0, nullptr)
                  : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
  std::vector<std::uint32_t> frame_requests;
  pass_frames_through(c, framed.frames, passthrough, frame_requests);
  // Checked: the server has applied it when this returns, so the next
  // click of any client already sees the new input region.
  auto set = checked(c, cookie, "setting the window's input shape");
  auto in_frames = check_frame_requests(c, frame_requests, "setting the window's frame's input shape");
  return set ? in_frames : set;
}

std::expected<void, std::string> set_visible_shape(NativeWindow window,
                                                   const std::optional<std::vector<WindowArea>>& areas) {
  const auto layout = layout_now(window);
  if (!layout) return std::unexpected(layout.error());
  return shape_framed(framed_of(window, *layout), areas);
}

std::expected<void, std::string> follow_into_frames(NativeWindow window) {
  const auto layout = layout_now(window);
  if (!layout) return std::unexpected(layout.error());
  const FramedWindow framed = framed_of(window, *layout);
  auto* const c = framed.c;
  const xcb_window_t id = framed.id;
  if (framed.frames.empty()) return {};
  const auto extents_cookie = xcb_shape_query_extents(c, id);
  const auto input_cookie = xcb_shape_get_rectangles(c, id, XCB_SHAPE_SK_INPUT);
  auto extents = reply(xcb_shape_query_extents_reply(c, extents_cookie, nullptr));
  auto input = reply(xcb_shape_get_rectangles_reply(c, input_cookie, nullptr));
  if (!extents || !input) return std::unexpected(std::string("the window is gone"));
  // A new frame shows all of itself until it takes the window's cut: only less, in any order.
  std::vector<std::uint32_t> requests;
  xcb_window_t child = id;
  for (const xcb_window_t f : framed.frames) {
    requests.push_back((extents->bounding_shaped
                            ? xcb_shape_combine_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                                        XCB_SHAPE_SK_BOUNDING, f, 0, 0, child)
                            : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, f, 0, 0, XCB_NONE))
                           .sequence);
    child = f;
  }
  pass_frames_through(c, framed.frames, xcb_shape_get_rectangles_rectangles_length(input.get()) == 0, requests);
  return check_frame_requests(c, requests, "giving the window's frame its shape");
}

std::uint64_t reparented_window(const void* event) {
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  if (!generic || (generic->response_type & 0x7f) != XCB_REPARENT_NOTIFY) return 0;
  const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(generic);
  // Told to the window itself (StructureNotify), not of a child to its parent.
  return e->event == e->window ? e->window : 0;
}

std::expected<WindowLayout, std::string> window_layout(NativeWindow window) {
  auto c = shape_connection(window);
  if (!c) return std::unexpected(c.error());
  auto layout = ask_layout(*c, static_cast<xcb_window_t>(window.id));
  if (!layout) return layout;
  // The ancestors' own changes reach the window's connection from now on; a window gone
  // meanwhile is no error.
  const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  for (std::size_t i = 1; i < layout->links.size(); ++i) {
    const auto cookie = xcb_change_window_attributes_checked(*c, static_cast<xcb_window_t>(layout->links[i].id),
                                                             XCB_CW_EVENT_MASK, &structure);
    xcb_discard_reply(*c, cookie.sequence);
  }
  return layout;
}

bool changes_window_layout(const WindowLayout& layout, const void* event) {
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  // Sent by another client (a window manager's word on a move): nothing changed here.
  if (!generic || (generic->response_type & 0x80)) return false;
  const auto link = [&](xcb_window_t id) {
    return std::find_if(layout.links.begin(), layout.links.end(), [id](const auto& l) { return l.id == id; });
  };
  switch (generic->response_type & 0x7f) {
    case XCB_REPARENT_NOTIFY:
      return link(reinterpret_cast<const xcb_reparent_notify_event_t*>(generic)->window) != layout.links.end();
    case XCB_DESTROY_NOTIFY:
      return link(reinterpret_cast<const xcb_destroy_notify_event_t*>(generic)->window) != layout.links.end();
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(generic);
      const auto it = link(e->window);
      if (it == layout.links.end()) return false;
      if (e->width != it->width || e->height != it->height || e->border_width != it->border) return true;
      // Where a window lies on the desktop is no matter; in a frame it is.
      return !it->parent_is_root && (e->x != it->x || e->y != it->y);
    }
    default: return false;
  }
}

void set_visible_shape_painted(NativeWindow window, const WindowLayout& layout, const std::vector<WindowArea>& areas,
                               const WindowPicture& picture, PendingCuts& pending) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || window.id != layout.id) return;
  // Requests of earlier cuts still unanswered: nothing came from the server since. A
  // question whose answer is thrown away brings them in, without waiting for it.
  const bool unanswered = !pending.window.empty() || !pending.frames.empty();
  const ShapeRequests sent = send_painted_shape(framed_of(window, layout), areas, picture, pending);
  pending.window.push_back(sent.own.sequence);
  pending.painted = sent.painted;
  if (unanswered) xcb_discard_reply(c, xcb_get_input_focus(c).sequence);
  xcb_flush(c);
}

void release_cut_canvas(NativeWindow window, PendingCuts& pending) {
  if (auto* c = static_cast<xcb_connection_t*>(window.connection)) free_canvas(c, pending);
  pending.canvas.reset();
}

CutErrors read_cut_errors(NativeWindow window, PendingCuts& pending) {
  CutErrors out;
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c) return out;
  const auto read = [&](std::vector<std::uint32_t>& sequences, bool frame) {
    std::erase_if(sequences, [&](std::uint32_t sequence) {
      void* answer = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (!xcb_poll_for_reply(c, sequence, &answer, &error)) return false;
      std::free(answer);
      if (error) {
        const int code = error->error_code;
        std::free(error);
        out.stale = true;
        // A frame its manager destroyed meanwhile needs nothing.
        if (!(frame && code == XCB_WINDOW) && !out.error)
          out.error = std::string(frame ? "cutting the window's frame" : own_shape_request(false)) +
                      " failed (X error " + std::to_string(code) + ")";
      }
      return true;
    });
  };
  read(pending.window, false);
  read(pending.frames, true);
  return out;
}

CutExposure cut_exposure(const PendingCuts& pending, const void* event) {
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  if (!pending.painted || !generic || (generic->response_type & 0x7f) != XCB_EXPOSE) return CutExposure::none;
  const auto* e = reinterpret_cast<const xcb_expose_event_t*>(generic);
  const auto& painted = *pending.painted;
  if (e->window != painted.window) return CutExposure::none;
  // An event tells the last request the server had done when it came about (in full,
  // as xcb keeps it): one of the cut's, with the picture as the background.
  const std::uint32_t since = generic->full_sequence - painted.first;
  const bool during = since < painted.end - painted.first;
  if (!during) return CutExposure::other;
  // Within the pixels painted from, which do not overlap: the parts of the exposure in
  // them add up to all of it.
  const std::int64_t left = e->x, top = e->y, right = left + e->width, bottom = top + e->height;
  std::int64_t covered = 0;
  for (const WindowArea& a : pending.painted_areas) {
    const std::int64_t w =
        std::min<std::int64_t>(right, std::int64_t(a.x) + a.width) - std::max<std::int64_t>(left, a.x);
    const std::int64_t h =
        std::min<std::int64_t>(bottom, std::int64_t(a.y) + a.height) - std::max<std::int64_t>(top, a.y);
    if (w > 0 && h > 0) covered += w * h;
  }
  return covered == (right - left) * (bottom - top) ? CutExposure::painted : CutExposure::other;
}

namespace {

struct CompositorSelection {
  xcb_window_t root = XCB_NONE;
  xcb_atom_t atom = XCB_NONE;
};

// The _NET_WM_CM_S<n> selection of the screen whose root the window has.
std::expected<CompositorSelection, std::string> compositor_selection(xcb_connection_t* c, xcb_window_t window) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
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
  return CompositorSelection{root, selection};
}

}  // namespace

std::expected<bool, std::string> compositor_running(NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || !window.id) return std::unexpected(std::string("no native window"));
  auto selection = compositor_selection(c, static_cast<xcb_window_t>(window.id));
  if (!selection) return std::unexpected(selection.error());
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection->atom), nullptr);
  if (!owner) return std::unexpected(std::string("the X server did not answer"));
  const bool running = owner->owner != XCB_NONE;
  std::free(owner);
  return running;
}

std::expected<CompositorWatch, std::string> watch_compositor(NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(window.connection);
  if (!c || !window.id) return std::unexpected(std::string("no native window"));
  const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return std::unexpected(std::string("the X server has no XFIXES extension"));
  xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
      c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
  if (!version) return std::unexpected(std::string("the X server did not answer"));
  std::free(version);
  auto selection = compositor_selection(c, static_cast<xcb_window_t>(window.id));
  if (!selection) return std::unexpected(selection.error());
  const std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                             XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                             XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
  if (auto selected = checked(c, xcb_xfixes_select_selection_input_checked(c, selection->root, selection->atom, mask),
                              "watching the compositor selection");
      !selected)
    return std::unexpected(selected.error());
  return CompositorWatch{static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY), selection->atom};
}

bool is_compositor_change(const CompositorWatch& watch, const void* event) {
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  if (!generic || (generic->response_type & 0x7f) != watch.event_type) return false;
  return reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(generic)->selection == watch.selection;
}

}  // namespace quillow::platform

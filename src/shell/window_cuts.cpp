#include <shell/window_cuts.h>

#include <shell/page_window.h>
#include <shell/qt_geometry.h>
#include <shell/shell_core.h>

#include <core/native_log.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QQuickWindow>
#include <QSysInfo>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quillow::shell {

// Hands the compositor selection's owner changes, as the X server reports them on
// Qt's connection, to the shell.
class CompositorEvents final : public QAbstractNativeEventFilter {
 public:
  CompositorEvents(platform::CompositorWatch watch, std::function<void()> changed)
      : watch_(watch), changed_(std::move(changed)) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type == "xcb_generic_event_t" && platform::is_compositor_change(watch_, message)) changed_();
    return false;
  }

 private:
  platform::CompositorWatch watch_;
  std::function<void()> changed_;
};

// Hands the X server's events on Qt's connection to the shell, for a window manager
// putting a window into a frame (or taking it out), changes to the frames and what the
// window cuts have painted already; true keeps the event from Qt.
class FrameEvents final : public QAbstractNativeEventFilter {
 public:
  explicit FrameEvents(std::function<bool(const void*)> heard) : heard_(std::move(heard)) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    return type == "xcb_generic_event_t" && heard_(message);
  }

 private:
  std::function<bool(const void*)> heard_;
};

WindowCuts::WindowCuts(ShellCore& core, WindowShell& windows) : core_(core), windows_(windows) {}

WindowCuts::~WindowCuts() { stop_watching(); }

void WindowCuts::stop_watching() {
  if (compositor_events_) qApp->removeNativeEventFilter(compositor_events_.get());
  compositor_events_.reset();
  if (frame_events_) qApp->removeNativeEventFilter(frame_events_.get());
  frame_events_.reset();
}

bool WindowCuts::window_event(const void* event) {
  for (auto& [label, cut] : frame_cuts_) {
    if (cut.layout && platform::changes_window_layout(*cut.layout, event)) cut.layout.reset();
    if (!cut.pending.painted) continue;
    // What a cut newly shows, the server has painted from the picture Qt is about to
    // put there as well: asked to paint it again, Qt would send it a second time. Only
    // where Qt has the window shown already: an exposure tells it that, too.
    const auto exposure = platform::cut_exposure(cut.pending, event);
    if (exposure == platform::CutExposure::none) continue;
    const PageWindow* w = core_.window(label);
    const bool shown = w && w->windowHandle() && w->windowHandle()->isExposed();
    if (shown && exposure == platform::CutExposure::painted) return true;
    // Qt hears the rest of the cut's exposures, the last of them among them.
    cut.pending.painted.reset();
  }
  if (const std::uint64_t id = platform::reparented_window(event)) follow_into_frames(id);
  return false;
}

void WindowCuts::follow_into_frames(std::uint64_t id) {
  for (const auto& [label, w] : core_.windows()) {
    const platform::NativeWindow native = native_of(*w);
    if (native.id != id) continue;
    // A new frame shows all of itself and takes every click on it until it has the
    // window's cut and pass-through; the window's later changes reach it by themselves.
    if (auto followed = platform::follow_into_frames(native); !followed)
      native_log_fallback("[native] window-frame-error label=" + label + " " + followed.error());
    return;
  }
}

void WindowCuts::forget_drawn(const std::string& label) {
  if (auto it = drawn_.find(label); it != drawn_.end()) drawn_.erase(it);
}

namespace {

// The picture of its page the window hands to the X server, in its backing store,
// when it is one of 32-bit pixels with alpha (what software drawing gives).
const QImage* window_picture(QWidget& w) {
  QBackingStore* store = w.backingStore();
  auto* image = store ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr;
  if (!image || image->isNull()) return nullptr;
  switch (image->format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied: return image;
    default: return nullptr;
  }
}

int alpha_offset(const QImage& image) {
  const bool rgba =
      image.format() == QImage::Format_RGBA8888 || image.format() == QImage::Format_RGBA8888_Premultiplied;
  return rgba || QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;
}

// The picture's shown pixels into the mask (device pixels).
void scan_picture(FrameMask& mask, const QImage& picture) {
  mask.scan(picture.constBits(), static_cast<std::size_t>(picture.bytesPerLine()), picture.width(), picture.height(),
            alpha_offset(picture), 0, picture.height());
}

}  // namespace

bool WindowCuts::cuts_frames() const {
  // Drawn in software, the page's picture is in the window's backing store before it
  // goes to the screen; drawn on a GPU it is not, and the page's own cut is used.
  return QQuickWindow::sceneGraphBackend() == QLatin1String("software");
}

void WindowCuts::watch_compositor(PageWindow& w) {
  if (!frame_events_) {
    frame_events_ = std::make_unique<FrameEvents>([this](const void* event) { return window_event(event); });
    qApp->installNativeEventFilter(frame_events_.get());
  }
  if (compositor_watch_ || compositor_events_) return;
  const platform::NativeWindow native = native_of(w);
  if (!native.connection) return;
  if (auto watch = platform::watch_compositor(native)) {
    compositor_events_ = std::make_unique<CompositorEvents>(*watch, [this] { check_compositor(); });
    qApp->installNativeEventFilter(compositor_events_.get());
  } else {
    native_log_fallback("[native] compositor-watch " + watch.error() + ": asked once a second");
    compositor_watch_ = new QTimer(core_.dispatcher());
    QObject::connect(compositor_watch_, &QTimer::timeout, core_.dispatcher(), [this] { check_compositor(); });
    compositor_watch_->start(1000);
  }
  check_compositor();
}

void WindowCuts::apply_shape(PageWindow& w, const std::optional<std::vector<PhysicalRect>>& rects) {
  if (cuts_frames() && w.record().transparent) return;  // cut to its frames instead
  std::optional<std::vector<platform::WindowArea>> areas;
  if (rects && !composited_.value_or(true)) {
    areas.emplace();
    for (const auto& r : *rects) areas->push_back({r.x, r.y, r.width, r.height});
  }
  set_shape_areas(w, areas);
}

void WindowCuts::set_shape_areas(PageWindow& w, const std::optional<std::vector<platform::WindowArea>>& areas) {
  const platform::NativeWindow native = native_of(w);
  if (!native.connection) return;
  if (auto shaped = platform::set_visible_shape(native, areas); !shaped)
    native_log_fallback("[native] window-shape-error label=" + w.label() + " " + shaped.error());
}

void WindowCuts::set_frame_cut(PageWindow& w, FrameCut& cut, std::optional<FrameMask> shown) {
  if (shown) set_shape_areas(w, shown->areas());
  else set_shape_areas(w, std::nullopt);
  cut.shown = std::move(shown);
}

void WindowCuts::frame_painted(PageWindow& w) {
  if (composited_ != false || !cuts_frames()) return;
  const QImage* picture = window_picture(w);
  if (!picture) return;
  FrameCut& cut = frame_cuts_[w.label()];
  // Read whole: the window paints its own (transparent) background beside its page's
  // view as well, and a view not yet fitted to a resized window leaves a part to it.
  scan_picture(cut.frame, *picture);
  // A frame of the same outline as the last: the cut already fits it.
  if (cut.shown && *cut.shown == cut.frame) return;
  // The picture goes to the screen when this returns, inside the window's cut as it
  // is then. A picture the X server can paint from takes the frame's whole cut at
  // once: what the cut newly shows is painted from the picture itself.
  if (cut.shown && !cut.grow_queued && paint_cut(w, cut, *picture)) return;
  // Else first the cut loses what the new frame leaves transparent, and once the
  // frame is on the screen, it gains what the frame newly draws.
  FrameMask before = cut.shown ? cut.frame.intersect(*cut.shown) : cut.frame;
  if (!cut.shown || before != *cut.shown) set_frame_cut(w, cut, std::move(before));
  if (*cut.shown != cut.frame && !cut.grow_queued) {
    cut.grow_queued = true;
    QMetaObject::invokeMethod(
        core_.dispatcher(), [this, label = w.label()] { grow_frame_cut(label); }, Qt::QueuedConnection);
  }
}

void WindowCuts::grow_frame_cut(const std::string& label) {
  auto it = frame_cuts_.find(label);
  if (it == frame_cuts_.end()) return;
  FrameCut& cut = it->second;
  cut.grow_queued = false;
  PageWindow* w = core_.window(label);
  if (!w || composited_ != false || !cut.shown || *cut.shown == cut.frame) return;
  // A window resized since holds a picture not yet painted: its next frame grows the cut.
  const QImage* picture = window_picture(*w);
  if (!picture || picture->width() != cut.frame.width() || picture->height() != cut.frame.height()) return;
  // What the cut gains shows the frame at once, before the window paints it again.
  if (paint_cut(*w, cut, *picture)) return;
  if (auto shaped = platform::set_visible_shape(native_of(*w), cut.frame.areas()); !shaped)
    native_log_fallback("[native] window-shape-error label=" + label + " " + shaped.error());
  cut.shown = cut.frame;
}

// The window takes the frame's cut, what it newly shows painted from the picture at
// once; false, with nothing done, when the picture is not one the X server can paint from.
bool WindowCuts::paint_cut(PageWindow& w, FrameCut& cut, const QImage& picture) {
  const bool argb =
      picture.format() == QImage::Format_ARGB32_Premultiplied && QSysInfo::ByteOrder == QSysInfo::LittleEndian;
  if (!argb || picture.width() != cut.frame.width() || picture.height() != cut.frame.height()) return false;
  const platform::NativeWindow native = native_of(w);
  // The answers to earlier cuts, as far as they have come: a failed one may have been
  // sent to a frame that is gone, and the window is asked about again.
  if (const auto errors = platform::read_cut_errors(native, cut.pending); errors.stale) {
    cut.layout.reset();
    if (errors.error) native_log_fallback("[native] window-shape-error label=" + w.label() + " " + *errors.error);
  }
  // Asked once per window, and again after a change to it or where the picture is of
  // another size (the window resized, its ConfigureNotify still to come).
  if (!cut.layout || cut.layout->id != native.id || cut.layout->width != std::uint32_t(picture.width()) ||
      cut.layout->height != std::uint32_t(picture.height())) {
    auto layout = platform::window_layout(native);
    // The window is gone or the server cannot shape it: the cut in two steps says so.
    if (!layout) return false;
    // The window, its size or its frames changed: what the cuts kept is made again.
    platform::release_cut_canvas(native, cut.pending);
    cut.layout = std::move(*layout);
  }
  // Only what the cut newly shows is painted from the picture; the rest the window shows already.
  cut.frame.newly_shown(*cut.shown, cut.fresh);
  cut.frame.areas(cut.areas);
  const platform::WindowPicture frame{picture.constBits(), static_cast<std::size_t>(picture.bytesPerLine()),
                                      static_cast<std::uint32_t>(picture.width()),
                                      static_cast<std::uint32_t>(picture.height()), cut.fresh};
  platform::set_visible_shape_painted(native, *cut.layout, cut.areas, frame, cut.pending);
  cut.shown = cut.frame;
  return true;
}

void WindowCuts::show_window(PageWindow& w) {
  const std::string& label = w.label();
  watch_compositor(w);
  if (cuts_frames() && w.record().transparent) {
    // Without a compositor the window shows nothing of itself until its frames come.
    if (!w.isVisible() && composited_ == false) {
      FrameCut& cut = frame_cuts_[label];
      set_frame_cut(w, cut, FrameMask::none(0, 0));
    }
    w.show();
    return;
  }
  const bool veil = w.record().transparent && !w.isVisible() && composited_ == false && !drawn_.contains(label) &&
                    veiled_.insert(label).second;
  if (veil) {
    apply_shape(w, std::vector<PhysicalRect>{});
    QTimer::singleShot(kVeilTimeout, core_.dispatcher(), [this, label] { unveil(label); });
  }
  w.show();
  if (veil) unveil_once_painted(label);
}

namespace {

// Whether the widget's own picture of its page, what it paints onto the window, has a
// pixel that is not wholly transparent.
bool shows_something(PageWindow& w) {
  const QImage image = w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(row[x]) != 0) return true;
  }
  return false;
}

}  // namespace

void WindowCuts::unveil_once_painted(const std::string& label) {
  PageWindow* w = core_.window(label);
  if (!w || !veiled_.contains(label)) return;
  if (shows_something(*w)) return unveil(label);
  // The page's first frame comes a few frames after the show.
  QTimer::singleShot(16, core_.dispatcher(), [this, label] { unveil_once_painted(label); });
}

void WindowCuts::unveil(std::string_view label) {
  auto it = veiled_.find(label);
  if (it == veiled_.end()) return;
  veiled_.erase(it);
  // Also once the wait is over: a page that shows nothing must not keep its window away.
  drawn_.emplace(label);
  PageWindow* w = core_.window(label);
  if (!w) return;
  auto cut = shapes_.find(label);
  apply_shape(*w, cut != shapes_.end() ? cut->second : std::nullopt);
}

void WindowCuts::check_compositor() {
  if (core_.windows().empty()) return;
  auto running = platform::compositor_running(native_of(*core_.windows().begin()->second));
  if (!running || composited_ == *running) return;
  composited_ = *running;
  // A page whose cut is used again sends its latest at once.
  for (const auto& [label, w] : core_.windows())
    if (const auto cut = window_cut(*w); cut != "frames") windows_.emit_to(label, "window-cut", Json(std::string(cut)));
  native_log_fallback(std::string("[native] compositor ") +
                      (*running ? "running: windows drawn whole" : "absent: windows cut to their pixels"));
  if (cuts_frames()) {
    for (const auto& [label, w] : core_.windows()) {
      if (!w->record().transparent) continue;
      FrameCut& cut = frame_cuts_[label];
      if (*running) {
        set_frame_cut(*w, cut, std::nullopt);
      } else if (const QImage* picture = w->isVisible() ? window_picture(*w) : nullptr) {
        // What is on the screen is the picture as it stands.
        scan_picture(cut.frame, *picture);
        set_frame_cut(*w, cut, cut.frame);
      }
    }
  }
  for (const auto& [label, rects] : shapes_) {
    if (PageWindow* w = core_.window(label); w && !veiled_.contains(label)) apply_shape(*w, rects);
  }
}

std::string_view WindowCuts::window_cut(PageWindow& w) const {
  if (cuts_frames() && w.record().transparent) return "frames";
  return composited_ == false ? "page" : "kept";
}

Result<std::string_view> WindowCuts::set_shape(PageWindow& w, const std::vector<std::array<double, 4>>& rects) {
  const std::string& label = w.label();
  watch_compositor(w);
  if (cuts_frames() && w.record().transparent) return window_cut(w);
  std::optional<std::vector<PhysicalRect>> cut;
  if (!rects.empty()) {
    // Outward to whole device pixels, inside the window; anything not finite is dropped.
    const double s = window_scale(&w);
    const double width = std::round(w.width() * s), height = std::round(w.height() * s);
    cut.emplace();
    for (const auto& [x, y, rw, rh] : rects) {
      const double l = std::floor(x * s), t = std::floor(y * s), r = std::ceil((x + rw) * s),
                   b = std::ceil((y + rh) * s);
      if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) continue;
      const double left = std::clamp(l, 0.0, width), right = std::clamp(r, 0.0, width);
      const double top = std::clamp(t, 0.0, height), bottom = std::clamp(b, 0.0, height);
      if (right <= left || bottom <= top) continue;
      cut->push_back({static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                      static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
    }
  }
  shapes_[label] = cut;
  if (!veiled_.contains(label)) apply_shape(w, cut);
  return window_cut(w);
}

}  // namespace quillow::shell

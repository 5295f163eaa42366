/*
 * Answers questions about screens and the cursor, reads pixels off the desktop, fills the
 * clipboard and opens addresses, sending the Qt calls to the main thread through core_.on_main,
 * whose last argument is the answer given when the work cannot run there. Positions and sizes
 * leave here in physical pixels, converted with the scale of the screen they belong to. Screen
 * changes take one path: a Qt signal calls monitors_changed(), which queues a call to the handler
 * stored by on_monitors_changed().
 */
#include <shell/qt_desktop.h>

#include <shell/page_window.h>
#include <shell/qt_geometry.h>

#include <platform/screen_capture.h>
#include <platform/window_input.h>

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QUrl>
#include <qguiapplication_platform.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace quillow::shell {

namespace {

// Position and size are scaled and rounded separately: at scale 1.5 a width of 1280 becomes 1920,
// and 1281 becomes 1922 (1921.5 rounds away from zero). A negative size is held at 0, since the
// cast to unsigned would turn it into a huge one.
PhysicalRect physical_rect(const QRect& r, double scale) {
  return {to_physical(r.x(), scale), to_physical(r.y(), scale),
          static_cast<std::uint32_t>(std::max(0, to_physical(r.width(), scale))),
          static_cast<std::uint32_t>(std::max(0, to_physical(r.height(), scale)))};
}

Monitor monitor_of(const QScreen* screen) {
  const double scale = screen->devicePixelRatio();
  return Monitor{screen->name().toStdString(), physical_rect(screen->geometry(), scale),
                 physical_rect(screen->availableGeometry(), scale), scale};
}

// The right and bottom edges lie outside, so a point on the seam of two monitors belongs to one of
// them: with x 0 and width 1920, 1919 is inside and 1920 is not. The sums use 64 bits because x
// plus width can pass the 32-bit range, and mixing signed with unsigned would break negative
// positions.
bool contains(const PhysicalRect& r, PhysicalPoint p) {
  return p.x >= r.x && p.y >= r.y && std::int64_t(p.x) < std::int64_t(r.x) + r.width &&
         std::int64_t(p.y) < std::int64_t(r.y) + r.height;
}

}  // namespace

// Screens and cursor --------------------------------------------------------

std::vector<Monitor> QtDesktop::monitors() const {
  return core_.on_main<std::vector<Monitor>>(
      [] {
        std::vector<Monitor> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
        return out;
      },
      {});
}

std::optional<Monitor> QtDesktop::monitor_at(PhysicalPoint point) const {
  // Tests a snapshot taken on the main thread; the first match in Qt's screen order wins, and a
  // point in a gap between screens gives no monitor.
  for (auto& m : monitors()) {
    if (contains(m.area, point)) return m;
  }
  return std::nullopt;
}

Result<PhysicalPoint> QtDesktop::cursor_position() const {
  return core_.on_main<Result<PhysicalPoint>>(
      []() -> Result<PhysicalPoint> {
        const QPoint p = QCursor::pos();
        const QScreen* s = QGuiApplication::screenAt(p);
        // Qt reports the cursor in logical pixels, so the screen under it supplies the scale:
        // (100, 50) at 2.0 becomes (200, 100). A cursor on no known screen is passed on unscaled.
        const double scale = s ? s->devicePixelRatio() : 1.0;
        return PhysicalPoint{to_physical(p.x(), scale), to_physical(p.y(), scale)};
      },
      shell_stopped());
}

std::optional<Monitor> QtDesktop::primary_monitor() const {
  return core_.on_main<std::optional<Monitor>>(
      []() -> std::optional<Monitor> {
        const QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return std::nullopt;
        return monitor_of(s);
      },
      std::nullopt);
}

std::optional<Monitor> QtDesktop::current_monitor(std::string_view label) const {
  return core_.on_main<std::optional<Monitor>>(
      [this, label]() -> std::optional<Monitor> {
        PageWindow* w = core_.window(label);
        if (!w || !w->screen()) return std::nullopt;
        return monitor_of(w->screen());
      },
      std::nullopt);
}

void QtDesktop::monitors_changed() {
  // Later, once Qt has finished rearranging its screens and windows.
  QMetaObject::invokeMethod(
      core_.dispatcher(),
      [this] {
        // The handler is looked up when the queued call runs, so one replaced in the meantime is
        // not called. Each signal queues its own call, so one rearrangement can report several
        // times.
        if (on_monitors_changed_) on_monitors_changed_();
      },
      Qt::QueuedConnection);
}

void QtDesktop::watch_screen(QScreen* screen) {
  auto changed = [this] { monitors_changed(); };
  // With the dispatcher as context the connection ends when either it or the screen is destroyed,
  // so a removed screen needs no disconnecting.
  QObject::connect(screen, &QScreen::geometryChanged, core_.dispatcher(), changed);
  QObject::connect(screen, &QScreen::availableGeometryChanged, core_.dispatcher(), changed);
}

void QtDesktop::on_monitors_changed(std::function<void()> handler) {
  (void)core_.on_main<bool>(
      [this, handler = std::move(handler)]() mutable {
        // Must be read before the assignment. With a handler already in place only the handler is
        // swapped; connecting the signals again would report each change twice.
        const bool first = !on_monitors_changed_;
        on_monitors_changed_ = std::move(handler);
        if (!first) return true;
        // Qt follows RandR: these fire on screen changes, never in between.
        auto changed = [this] { monitors_changed(); };
        for (QScreen* s : QGuiApplication::screens()) watch_screen(s);
        // The loop above reaches only the screens present now, so a screen plugged in later is
        // watched from here.
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, core_.dispatcher(), [this, changed](QScreen* s) {
          watch_screen(s);
          changed();
        });
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, core_.dispatcher(), changed);
        QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, core_.dispatcher(), changed);
        return true;
      },
      false);
}

// Capture and clipboard ---------------------------------------------------------

Result<RgbaImage> QtDesktop::capture_screen(PhysicalRect area) const {
  // Only the handles come from the main thread; the pixels are read here
  // (xcb connections may be used from any thread).
  auto native = core_.on_main<Result<platform::NativeWindow>>(
      [this]() -> Result<platform::NativeWindow> {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) return std::unexpected(std::string("screen capture needs the X11 (xcb) platform"));
        // Any window will do, as it only leads to the screen; the first in the map is taken.
        if (core_.windows().empty()) return std::unexpected(std::string("no window to find the screen by"));
        return platform::NativeWindow{x11->connection(),
                                      static_cast<std::uint64_t>(core_.windows().begin()->second->winId())};
      },
      shell_stopped());
  if (!native) return std::unexpected(native.error());
  // Runs on the calling thread, so a large capture does not hold up the event loop.
  auto pixels = platform::capture_desktop_area(*native, {area.x, area.y, area.width, area.height});
  if (!pixels) return std::unexpected(pixels.error());
  return RgbaImage{area.width, area.height, std::move(*pixels)};
}

Result<> QtDesktop::set_clipboard_image(const RgbaImage& image) {
  // QImage takes the buffer on trust, so its length must match exactly: 2 by 3 pixels need 24
  // bytes. The width limit keeps the bytes of a row (width times 4) within int, and both limits
  // are tested before the product is formed.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX ||
      image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("invalid clipboard image"));
  // A deep copy: the clipboard keeps offering it after `image` is gone.
  QImage copy = QImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                       static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888)
                    .copy();
  // Shared so that copying the lambda copies a pointer and not the image.
  auto shared = std::make_shared<QImage>(std::move(copy));
  return core_.on_main<Result<>>(
      [shared]() -> Result<> {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::unexpected(std::string("the clipboard is not available"));
        // The ordinary copy-and-paste clipboard, not the X11 selection pasted with the middle
        // button.
        clipboard->setImage(*shared, QClipboard::Clipboard);
        return {};
      },
      shell_stopped());
}

// Browser -----------------------------------------------------------------------

Result<> QtDesktop::open_url(std::string_view url) {
  std::string text(url);
  return core_.on_main<Result<>>(
      [text]() -> Result<> {
        // Strict parsing makes a malformed address invalid, where Qt's tolerant mode would try to
        // repair it.
        const QUrl parsed(QString::fromStdString(text), QUrl::StrictMode);
        // An address without a scheme, such as "example.com", gives an empty string here and is
        // refused below.
        const QString scheme = parsed.scheme().toLower();
        // Only web and mail addresses leave the program: a page-supplied
        // address never reaches a local file or another program's handler.
        if (!parsed.isValid() || (scheme != "https" && scheme != "http" && scheme != "mailto"))
          return std::unexpected("refused to open the address: unsupported scheme " + scheme.toStdString());
        if (!QDesktopServices::openUrl(parsed))
          return std::unexpected(std::string("no browser could open the address"));
        return {};
      },
      shell_stopped());
}

}  // namespace quillow::shell

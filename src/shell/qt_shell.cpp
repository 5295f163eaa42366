#include <shell/qt_shell.h>

#include <shell/page_bridge.h>
#include <shell/page_policy.h>
#include <shell/page_window.h>
#include <shell/schemes.h>
#include <shell/tray_icon.h>

#include <config/app_config.h>
#include <config/assets.h>
#include <core/native_log.h>
#include <platform/screen_capture.h>
#include <platform/window_input.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <qguiapplication_platform.h>
#include <QScreen>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace quillow::shell {

namespace {

constexpr double kX11Limit = 32767;

std::unexpected<std::string> stopped() { return std::unexpected(std::string(kShellStopped)); }

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::int32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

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

bool contains(const PhysicalRect& r, PhysicalPoint p) {
  return p.x >= r.x && p.y >= r.y && std::int64_t(p.x) < std::int64_t(r.x) + r.width &&
         std::int64_t(p.y) < std::int64_t(r.y) + r.height;
}

double window_scale(const QWidget* w) {
  return w->windowHandle() ? w->windowHandle()->devicePixelRatio() : w->devicePixelRatioF();
}

// The address windows load: the embedded page, or in a developer build a
// development server on the loopback host when one is named.
QString page_base() {
  if (config::build_settings().developer_build) {
    if (const char* dev = std::getenv("QUILLOW_DEV_SERVER_URL"); dev && *dev) {
      if (auto base = loopback_dev_server(dev)) return QString::fromStdString(*base);
      native_log_fallback("[native] dev-server-refused (not a loopback http address)");
    }
  }
  return QString::fromStdString(app_page_url(""));
}

}  // namespace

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

QtShell::QtShell() : main_thread_(std::this_thread::get_id()), dispatcher_(new QObject) {}

QtShell::~QtShell() { shut_down(); }

void QtShell::attach(AppHandle app, const Router* router, CloseHandler on_close) {
  app_ = std::move(app);
  router_ = router;
  on_close_ = std::move(on_close);
}

bool QtShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool QtShell::post_to_main(std::function<void()> work) const {
  std::shared_lock lock(stop_mutex_);
  if (stopping_ || !dispatcher_) return false;
  QMetaObject::invokeMethod(dispatcher_, std::move(work), Qt::QueuedConnection);
  return true;
}

void QtShell::shut_down() {
  {
    // No thread is between its check and its post once this is held.
    std::unique_lock lock(stop_mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (compositor_events_) qApp->removeNativeEventFilter(compositor_events_.get());
  compositor_events_.reset();
  for (auto& [id, tray] : trays_) delete tray;
  trays_.clear();
  // Pages go before the profile they use.
  for (auto& [label, window] : windows_) delete window;
  windows_.clear();
  delete profile_;
  profile_ = nullptr;
  // Work still queued is dropped: its waiters wake with an error.
  delete dispatcher_;
  dispatcher_ = nullptr;
}

void QtShell::post(std::function<void()> work) { (void)post_to_main(std::move(work)); }

void QtShell::exit(int code) {
  if (on_main_thread()) {
    QCoreApplication::exit(code);
    return;
  }
  (void)post_to_main([code] { QCoreApplication::exit(code); });
}

// Events ------------------------------------------------------------------

void QtShell::deliver(std::string_view label, const std::string& event, const std::string& payload) {
  const QString name = QString::fromStdString(event);
  const QString json = QString::fromStdString(payload);
  for (const auto& l : order_) {
    if (!label.empty() && l != label) continue;
    if (PageWindow* w = window(l)) w->bridge()->deliver_event(name, json);
  }
}

void QtShell::emit_all(std::string_view event, const Json& payload) {
  std::string name(event), json = to_json_text(payload).toStdString();
  if (on_main_thread()) return deliver({}, name, json);
  (void)post_to_main([this, name = std::move(name), json = std::move(json)] { deliver({}, name, json); });
}

void QtShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (label.empty()) return;
  std::string target(label), name(event), json = to_json_text(payload).toStdString();
  if (on_main_thread()) return deliver(target, name, json);
  (void)post_to_main([this, target = std::move(target), name = std::move(name), json = std::move(json)] {
    deliver(target, name, json);
  });
}

// Windows -----------------------------------------------------------------

PageWindow* QtShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

QWidget* QtShell::window_widget(std::string_view label) const { return label.empty() ? nullptr : window(label); }

QWebEngineProfile* QtShell::profile() {
  if (profile_) return profile_;
  auto local = app_ ? app_->paths().local : Result<std::filesystem::path>(std::unexpected(std::string("no app")));
  if (local) {
    // One persistent profile for all seven windows: one origin, one local
    // storage, kept between runs below the local data folder.
    profile_ = new QWebEngineProfile(QStringLiteral("quillow"));
    const QString base = QString::fromStdString((*local / "web-profile").string());
    profile_->setPersistentStoragePath(base);
    profile_->setCachePath(base + QStringLiteral("/cache"));
  } else {
    native_log_fallback("[native] web-profile-in-memory " + local.error());
    profile_ = new QWebEngineProfile;
  }
  profile_->setHttpUserAgent(profile_->httpUserAgent() + QStringLiteral(" Quillow/") + qstr(config::kVersion));
  profile_->installUrlSchemeHandler(QByteArray(kAppScheme.data(), kAppScheme.size()),
                                    new AppSchemeHandler(config::embedded_assets(), profile_));
  std::weak_ptr<App> weak = app_;
  profile_->installUrlSchemeHandler(QByteArray(kAssetScheme.data(), kAssetScheme.size()),
                                    new AssetSchemeHandler(
                                        [weak]() -> std::optional<std::filesystem::path> {
                                          auto app = weak.lock();
                                          if (!app) return std::nullopt;
                                          auto pets = app->paths().pets_dir();
                                          if (!pets) return std::nullopt;
                                          return *pets;
                                        },
                                        profile_));
  return profile_;
}

Result<> QtShell::create_window(const config::WindowRecord& record) {
  return on_main<Result<>>(
      [this, &record]() -> Result<> {
        if (window(record.label))
          return std::unexpected("a window labelled " + std::string(record.label) + " already exists");
        const QString base = page_base();
        const QUrl url(base + qstr(record.url));
        if (!url.isValid()) return std::unexpected("invalid page address for window " + std::string(record.label));
        const QString origin =
            url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
        CloseHandler on_close = on_close_;
        auto* w = new PageWindow(*this, record, profile(), url, origin, std::move(on_close));
        w->setWindowIcon(paw_icon());
        windows_.emplace(std::string(record.label), w);
        order_.emplace_back(record.label);
        return {};
      },
      stopped());
}

bool QtShell::has_window(std::string_view label) const {
  return on_main<bool>([this, label] { return window(label) != nullptr; }, false);
}

Result<> QtShell::show(std::string_view label) {
  return with_window<void>(label, [this](PageWindow& w) -> Result<> {
    show_window(w);
    return {};
  });
}

Result<> QtShell::hide(std::string_view label) {
  return with_window<void>(label, [](PageWindow& w) -> Result<> {
    w.hide();
    return {};
  });
}

Result<bool> QtShell::is_visible(std::string_view label) const {
  return with_window<bool>(label, [](PageWindow& w) -> Result<bool> { return w.isVisible(); });
}

Result<> QtShell::set_focus(std::string_view label) {
  return with_window<void>(label, [this](PageWindow& w) -> Result<> {
    if (!w.isVisible()) show_window(w);
    w.raise();
    w.activateWindow();
    w.setFocus(Qt::OtherFocusReason);
    return {};
  });
}

Result<> QtShell::set_title(std::string_view label, std::string_view title) {
  std::string text(title);
  return with_window<void>(label, [text](PageWindow& w) -> Result<> {
    w.setWindowTitle(QString::fromStdString(text));
    return {};
  });
}

Result<> QtShell::set_logical_size(std::string_view label, double width, double height) {
  return with_window<void>(label, [width, height](PageWindow& w) -> Result<> {
    // X11 sizes and positions are 16-bit; a larger window never maps.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0 || width > kX11Limit ||
        height > kX11Limit)
      return std::unexpected(std::string("invalid window size"));
    w.apply_logical_size(width, height);
    return {};
  });
}

Result<> QtShell::set_position(std::string_view label, PhysicalPoint position) {
  return with_window<void>(label, [position](PageWindow& w) -> Result<> {
    const double scale = window_scale(&w);
    const double x = std::round(position.x / scale), y = std::round(position.y / scale);
    if (std::abs(x) > kX11Limit || std::abs(y) > kX11Limit)
      return std::unexpected(std::string("invalid window position"));
    w.move(static_cast<int>(x), static_cast<int>(y));
    return {};
  });
}

Result<PhysicalPoint> QtShell::outer_position(std::string_view label) const {
  return with_window<PhysicalPoint>(label, [](PageWindow& w) -> Result<PhysicalPoint> {
    const double scale = window_scale(&w);
    const QPoint p = w.frameGeometry().topLeft();
    return PhysicalPoint{to_physical(p.x(), scale), to_physical(p.y(), scale)};
  });
}

Result<PhysicalSize> QtShell::outer_size(std::string_view label) const {
  return with_window<PhysicalSize>(label, [](PageWindow& w) -> Result<PhysicalSize> {
    const double scale = window_scale(&w);
    const QSize s = w.frameGeometry().size();
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, to_physical(s.width(), scale))),
                        static_cast<std::uint32_t>(std::max(0, to_physical(s.height(), scale)))};
  });
}

Result<double> QtShell::scale_factor(std::string_view label) const {
  return with_window<double>(label, [](PageWindow& w) -> Result<double> { return window_scale(&w); });
}

Result<> QtShell::set_always_on_top(std::string_view label, bool on) {
  return with_window<void>(label, [on](PageWindow& w) -> Result<> {
    w.set_window_flag(Qt::WindowStaysOnTopHint, on);
    return {};
  });
}

Result<> QtShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return with_window<void>(label, [ignore](PageWindow& w) -> Result<> {
    // The window's input shape, changed in place: the window stays mapped
    // and clicks on it reach the window beneath while it is empty.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return std::unexpected(std::string("cursor pass-through needs the X11 (xcb) platform"));
    return platform::set_input_passthrough({x11->connection(), static_cast<std::uint64_t>(w.winId())}, ignore);
  });
}

Result<> QtShell::set_background_color(std::string_view label, Surface surface, Rgba color) {
  return with_window<void>(label, [surface, color](PageWindow& w) -> Result<> {
    const QColor c(color.r, color.g, color.b, color.a);
    if (surface == Surface::webview) {
      w.page()->setBackgroundColor(c);
    } else {
      // A window created opaque cannot become see-through on X11; the
      // colour is what shows behind the page.
      QPalette palette = w.palette();
      palette.setColor(QPalette::Window, c);
      w.setPalette(palette);
      w.setAutoFillBackground(color.a == 255);
    }
    return {};
  });
}

Result<> QtShell::set_shadow(std::string_view label, bool) {
  // Window shadows belong to the window manager on X11; nothing to change.
  return with_window<void>(label, [](PageWindow&) -> Result<> { return {}; });
}

Result<> QtShell::unminimize(std::string_view label) {
  return with_window<void>(label, [](PageWindow& w) -> Result<> {
    if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    return {};
  });
}

Result<> QtShell::set_resizable(std::string_view label, bool on) {
  return with_window<void>(label, [on](PageWindow& w) -> Result<> {
    if (!on) w.setFixedSize(w.size());
    else w.setMinimumSize(0, 0), w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return {};
  });
}

Result<> QtShell::set_maximizable(std::string_view label, bool on) {
  return with_window<void>(label, [on](PageWindow& w) -> Result<> {
    w.set_window_flag(Qt::WindowMaximizeButtonHint, on);
    return {};
  });
}

Result<> QtShell::set_logical_size_limits(std::string_view label, double min_width, double min_height, double max_width,
                                          double max_height) {
  return with_window<void>(label, [=](PageWindow& w) -> Result<> {
    w.setMinimumSize(static_cast<int>(std::lround(min_width)), static_cast<int>(std::lround(min_height)));
    w.setMaximumSize(static_cast<int>(std::lround(max_width)), static_cast<int>(std::lround(max_height)));
    return {};
  });
}

Result<> QtShell::start_dragging(std::string_view label) {
  return with_window<void>(label, [](PageWindow& w) -> Result<> {
    QWindow* handle = w.windowHandle();
    if (!handle || !handle->startSystemMove())
      return std::unexpected(std::string("the window manager does not support moving this window"));
    return {};
  });
}

Result<> QtShell::toggle_maximize(std::string_view label) {
  return with_window<void>(label, [](PageWindow& w) -> Result<> {
    const auto& r = w.record();
    if (!r.maximizable || !r.resizable) return {};
    if (w.isMaximized()) w.showNormal();
    else w.showMaximized();
    return {};
  });
}

// Renderer ends ---------------------------------------------------------------

void QtShell::on_renderer_ended(std::function<void()> before_reload, std::function<void(const std::string&)> give_up) {
  before_reload_ = std::move(before_reload);
  give_up_ = std::move(give_up);
}

void QtShell::page_renderer_ended(const std::string& label, std::string_view status, int exit_code) {
  {
    std::shared_lock lock(stop_mutex_);
    if (stopping_) return;  // the pages go with the shell
  }
  native_log_fallback("[native] renderer-ended " + label + " status=" + std::string(status) +
                      " code=" + std::to_string(exit_code));
  if (gave_up_) return;
  if (std::find(ended_pages_.begin(), ended_pages_.end(), label) == ended_pages_.end()) ended_pages_.push_back(label);
  if (recovery_queued_) return;
  recovery_queued_ = true;
  // The pages of one renderer report its end one after another: one recovery for them all.
  QTimer::singleShot(300, dispatcher_, [this] { recover_pages(); });
}

void QtShell::recover_pages() {
  recovery_queued_ = false;
  const auto now = std::chrono::steady_clock::now();
  renderer_ends_.push_back(now);
  while (now - renderer_ends_.front() > kRendererEndWindow) renderer_ends_.pop_front();
  const auto pages = std::exchange(ended_pages_, {});
  if (renderer_ends_.size() >= kRendererEndsToGiveUp) {
    gave_up_ = true;
    const std::string reason =
        "the page's renderer process ended " + std::to_string(renderer_ends_.size()) + " times within a minute";
    native_log_fallback("[native] renderer-gave-up " + reason);
    // Pages without a renderer show as black shapes while the person reads why.
    for (auto& [window_label, w] : windows_) w->hide();
    if (give_up_) give_up_(reason);
    return;
  }
  if (before_reload_) before_reload_();
  for (const auto& label : pages) {
    if (auto it = drawn_.find(label); it != drawn_.end()) drawn_.erase(it);
    if (PageWindow* w = window(label)) {
      native_log_fallback("[native] renderer-reload " + label);
      w->reload_route();
    }
  }
}

// Screens and cursor --------------------------------------------------------

std::vector<Monitor> QtShell::monitors() const {
  return on_main<std::vector<Monitor>>(
      [] {
        std::vector<Monitor> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
        return out;
      },
      {});
}

std::optional<Monitor> QtShell::monitor_at(PhysicalPoint point) const {
  for (auto& m : monitors()) {
    if (contains(m.area, point)) return m;
  }
  return std::nullopt;
}

Result<PhysicalPoint> QtShell::cursor_position() const {
  return on_main<Result<PhysicalPoint>>(
      []() -> Result<PhysicalPoint> {
        const QPoint p = QCursor::pos();
        const QScreen* s = QGuiApplication::screenAt(p);
        const double scale = s ? s->devicePixelRatio() : 1.0;
        return PhysicalPoint{to_physical(p.x(), scale), to_physical(p.y(), scale)};
      },
      stopped());
}

std::optional<Monitor> QtShell::primary_monitor() const {
  return on_main<std::optional<Monitor>>(
      []() -> std::optional<Monitor> {
        const QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return std::nullopt;
        return monitor_of(s);
      },
      std::nullopt);
}

std::optional<Monitor> QtShell::current_monitor(std::string_view label) const {
  return on_main<std::optional<Monitor>>(
      [this, label]() -> std::optional<Monitor> {
        PageWindow* w = window(label);
        if (!w || !w->screen()) return std::nullopt;
        return monitor_of(w->screen());
      },
      std::nullopt);
}

void QtShell::watch_screen(QScreen* screen) {
  // Later, once Qt has finished rearranging its screens and windows.
  auto changed = [this] {
    QMetaObject::invokeMethod(
        dispatcher_,
        [this] {
          if (on_monitors_changed_) on_monitors_changed_();
        },
        Qt::QueuedConnection);
  };
  QObject::connect(screen, &QScreen::geometryChanged, dispatcher_, changed);
  QObject::connect(screen, &QScreen::availableGeometryChanged, dispatcher_, changed);
}

void QtShell::on_monitors_changed(std::function<void()> handler) {
  (void)on_main<bool>(
      [this, handler = std::move(handler)]() mutable {
        const bool first = !on_monitors_changed_;
        on_monitors_changed_ = std::move(handler);
        if (!first) return true;
        // Qt follows RandR: these fire on screen changes, never in between.
        auto changed = [this] {
          QMetaObject::invokeMethod(
              dispatcher_,
              [this] {
                if (on_monitors_changed_) on_monitors_changed_();
              },
              Qt::QueuedConnection);
        };
        for (QScreen* s : QGuiApplication::screens()) watch_screen(s);
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, dispatcher_, [this, changed](QScreen* s) {
          watch_screen(s);
          changed();
        });
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, dispatcher_, changed);
        QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, dispatcher_, changed);
        return true;
      },
      false);
}

// Capture and clipboard ---------------------------------------------------------

Result<RgbaImage> QtShell::capture_screen(PhysicalRect area) const {
  // Only the handles come from the main thread; the pixels are read here
  // (xcb connections may be used from any thread).
  auto native = on_main<Result<platform::NativeWindow>>(
      [this]() -> Result<platform::NativeWindow> {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) return std::unexpected(std::string("screen capture needs the X11 (xcb) platform"));
        if (windows_.empty()) return std::unexpected(std::string("no window to find the screen by"));
        return platform::NativeWindow{x11->connection(), static_cast<std::uint64_t>(windows_.begin()->second->winId())};
      },
      stopped());
  if (!native) return std::unexpected(native.error());
  auto pixels = platform::capture_desktop_area(*native, {area.x, area.y, area.width, area.height});
  if (!pixels) return std::unexpected(pixels.error());
  return RgbaImage{area.width, area.height, std::move(*pixels)};
}

Result<> QtShell::set_clipboard_image(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX ||
      image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("invalid clipboard image"));
  // A deep copy: the clipboard keeps offering it after `image` is gone.
  QImage copy = QImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                       static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888)
                    .copy();
  auto shared = std::make_shared<QImage>(std::move(copy));
  return on_main<Result<>>(
      [shared]() -> Result<> {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::unexpected(std::string("the clipboard is not available"));
        clipboard->setImage(*shared, QClipboard::Clipboard);
        return {};
      },
      stopped());
}

// Window cuts ------------------------------------------------------------------

namespace {

platform::NativeWindow native_of(QWidget& w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  return {x11->connection(), static_cast<std::uint64_t>(w.winId())};
}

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

bool QtShell::cuts_frames() const {
  // Drawn in software, the page's picture is in the window's backing store before it
  // goes to the screen; drawn on a GPU it is not, and the page's own cut is used.
  return QQuickWindow::sceneGraphBackend() == QLatin1String("software");
}

void QtShell::watch_compositor(PageWindow& w) {
  if (compositor_watch_ || compositor_events_) return;
  const platform::NativeWindow native = native_of(w);
  if (!native.connection) return;
  if (auto watch = platform::watch_compositor(native)) {
    compositor_events_ = std::make_unique<CompositorEvents>(*watch, [this] { check_compositor(); });
    qApp->installNativeEventFilter(compositor_events_.get());
  } else {
    native_log_fallback("[native] compositor-watch " + watch.error() + ": asked once a second");
    compositor_watch_ = new QTimer(dispatcher_);
    QObject::connect(compositor_watch_, &QTimer::timeout, dispatcher_, [this] { check_compositor(); });
    compositor_watch_->start(1000);
  }
  check_compositor();
}

void QtShell::apply_shape(PageWindow& w, const std::optional<std::vector<PhysicalRect>>& rects) {
  if (cuts_frames() && w.record().transparent) return;  // cut to its frames instead
  std::optional<std::vector<platform::WindowArea>> areas;
  if (rects && !composited_.value_or(true)) {
    areas.emplace();
    for (const auto& r : *rects) areas->push_back({r.x, r.y, r.width, r.height});
  }
  set_shape_areas(w, areas);
}

void QtShell::set_shape_areas(PageWindow& w, const std::optional<std::vector<platform::WindowArea>>& areas) {
  const platform::NativeWindow native = native_of(w);
  if (!native.connection) return;
  if (auto shaped = platform::set_visible_shape(native, areas); !shaped)
    native_log_fallback("[native] window-shape-error label=" + w.label() + " " + shaped.error());
}

void QtShell::set_frame_cut(PageWindow& w, FrameCut& cut, std::optional<FrameMask> shown) {
  if (shown) set_shape_areas(w, shown->areas());
  else set_shape_areas(w, std::nullopt);
  cut.shown = std::move(shown);
}

void QtShell::frame_painted(PageWindow& w) {
  if (composited_ != false || !cuts_frames()) return;
  const QImage* picture = window_picture(w);
  if (!picture) return;
  FrameCut& cut = frame_cuts_[w.label()];
  // Read whole: the window paints its own (transparent) background beside its page's
  // view as well, and a view not yet fitted to a resized window leaves a part to it.
  scan_picture(cut.frame, *picture);
  // The picture goes to the screen when this returns, inside the window's cut as it
  // is then: first the cut loses what the new frame leaves transparent, and once the
  // frame is on the screen, it gains what the frame newly draws.
  FrameMask before = cut.shown ? cut.frame.intersect(*cut.shown) : cut.frame;
  if (!cut.shown || before != *cut.shown) set_frame_cut(w, cut, std::move(before));
  if (*cut.shown != cut.frame && !cut.grow_queued) {
    cut.grow_queued = true;
    QMetaObject::invokeMethod(
        dispatcher_, [this, label = w.label()] { grow_frame_cut(label); }, Qt::QueuedConnection);
  }
}

void QtShell::grow_frame_cut(const std::string& label) {
  auto it = frame_cuts_.find(label);
  if (it == frame_cuts_.end()) return;
  FrameCut& cut = it->second;
  cut.grow_queued = false;
  PageWindow* w = window(label);
  if (!w || composited_ != false || !cut.shown || *cut.shown == cut.frame) return;
  // A window resized since holds a picture not yet painted: its next frame grows the cut.
  const QImage* picture = window_picture(*w);
  if (!picture || picture->width() != cut.frame.width() || picture->height() != cut.frame.height()) return;
  const auto [top, bottom] = cut.frame.rows_differing(*cut.shown);
  // What the cut gains shows the frame at once, before the window paints it again.
  const bool argb =
      picture->format() == QImage::Format_ARGB32_Premultiplied && QSysInfo::ByteOrder == QSysInfo::LittleEndian;
  const platform::WindowPicture frame{argb ? picture->constBits() : nullptr,
                                      static_cast<std::size_t>(picture->bytesPerLine()),
                                      static_cast<std::uint32_t>(picture->width()),
                                      static_cast<std::uint32_t>(picture->height()),
                                      static_cast<std::uint32_t>(top),
                                      static_cast<std::uint32_t>(bottom)};
  if (auto shaped = platform::set_visible_shape_painted(native_of(*w), cut.frame.areas(), frame); !shaped)
    native_log_fallback("[native] window-shape-error label=" + label + " " + shaped.error());
  cut.shown = cut.frame;
}

void QtShell::show_window(PageWindow& w) {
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
    QTimer::singleShot(kVeilTimeout, dispatcher_, [this, label] { unveil(label); });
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

void QtShell::unveil_once_painted(const std::string& label) {
  PageWindow* w = window(label);
  if (!w || !veiled_.contains(label)) return;
  if (shows_something(*w)) return unveil(label);
  // The page's first frame comes a few frames after the show.
  QTimer::singleShot(16, dispatcher_, [this, label] { unveil_once_painted(label); });
}

void QtShell::unveil(std::string_view label) {
  auto it = veiled_.find(label);
  if (it == veiled_.end()) return;
  veiled_.erase(it);
  // Also once the wait is over: a page that shows nothing must not keep its window away.
  drawn_.emplace(label);
  PageWindow* w = window(label);
  if (!w) return;
  auto cut = shapes_.find(label);
  apply_shape(*w, cut != shapes_.end() ? cut->second : std::nullopt);
}

std::string_view QtShell::window_cut(PageWindow& w) const {
  if (cuts_frames() && w.record().transparent) return "frames";
  return composited_ == false ? "page" : "kept";
}

void QtShell::check_compositor() {
  if (windows_.empty()) return;
  auto running = platform::compositor_running(native_of(*windows_.begin()->second));
  if (!running || composited_ == *running) return;
  composited_ = *running;
  // A page whose cut is used again sends its latest at once.
  for (const auto& [label, w] : windows_)
    if (const auto cut = window_cut(*w); cut != "frames") emit_to(label, "window-cut", Json(std::string(cut)));
  native_log_fallback(std::string("[native] compositor ") +
                      (*running ? "running: windows drawn whole" : "absent: windows cut to their pixels"));
  if (cuts_frames()) {
    for (const auto& [label, w] : windows_) {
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
    if (PageWindow* w = window(label); w && !veiled_.contains(label)) apply_shape(*w, rects);
  }
}

Result<std::string_view> QtShell::set_window_shape(std::string_view label,
                                                   const std::vector<std::array<double, 4>>& rects) {
  return on_main<Result<std::string_view>>(
      [this, label, &rects]() -> Result<std::string_view> {
        PageWindow* w = window(label);
        if (!w) return std::unexpected("window not found: " + std::string(label));
        watch_compositor(*w);
        if (cuts_frames() && w->record().transparent) return window_cut(*w);
        std::optional<std::vector<PhysicalRect>> cut;
        if (!rects.empty()) {
          // Outward to whole device pixels, inside the window; anything not finite is dropped.
          const double s = window_scale(w);
          const double width = std::round(w->width() * s), height = std::round(w->height() * s);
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
        shapes_[std::string(label)] = cut;
        if (!veiled_.contains(label)) apply_shape(*w, cut);
        return window_cut(*w);
      },
      stopped());
}

// Tray ------------------------------------------------------------------------

Result<> QtShell::create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                              TrayClickHandler on_click) {
  std::string key(id);
  auto shared_menu = std::make_shared<std::vector<TrayItem>>(std::move(menu));
  return on_main<Result<>>(
      [this, key, shared_menu, on_menu, on_click]() -> Result<> {
        if (trays_.contains(key)) return std::unexpected("a tray icon with the id " + key + " already exists");
        // Made even without a tray host: the icon docks when one starts
        // later (start at login often comes before the desktop's panel).
        trays_.emplace(key, new TrayIcon(key, std::move(*shared_menu), on_menu, on_click, nullptr));
        return {};
      },
      stopped());
}

bool QtShell::has_tray(std::string_view id) const {
  return on_main<bool>([this, id] { return trays_.find(id) != trays_.end(); }, false);
}

Result<> QtShell::set_tray_menu(std::string_view id, std::vector<TrayItem> menu) {
  auto shared_menu = std::make_shared<std::vector<TrayItem>>(std::move(menu));
  return on_main<Result<>>(
      [this, id, shared_menu]() -> Result<> {
        auto it = trays_.find(id);
        if (it == trays_.end()) return std::unexpected("tray icon not found: " + std::string(id));
        it->second->set_menu(std::move(*shared_menu));
        return {};
      },
      stopped());
}

// Browser -----------------------------------------------------------------------

Result<> QtShell::open_url(std::string_view url) {
  std::string text(url);
  return on_main<Result<>>(
      [text]() -> Result<> {
        const QUrl parsed(QString::fromStdString(text), QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        // Only web and mail addresses leave the program: a page-supplied
        // address never reaches a local file or another program's handler.
        if (!parsed.isValid() || (scheme != "https" && scheme != "http" && scheme != "mailto"))
          return std::unexpected("refused to open the address: unsupported scheme " + scheme.toStdString());
        if (!QDesktopServices::openUrl(parsed))
          return std::unexpected(std::string("no browser could open the address"));
        return {};
      },
      stopped());
}

}  // namespace quillow::shell

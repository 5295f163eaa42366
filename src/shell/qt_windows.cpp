/*
 * Creates the page windows, carries out operations on them by label and sends events to their
 * pages. Operations run on the main thread through core_.on_main or core_.with_window and the
 * caller gets their result; events are turned into text on the calling thread and then delivered
 * or posted. The first create_window() builds the web profile that later windows share, and
 * close() deletes the windows before it. Showing and shaping a window go through cuts_. Sizes and
 * positions are converted between physical and logical pixels with the window's own scale.
 */
#include <shell/qt_windows.h>

#include <shell/page_bridge.h>
#include <shell/page_policy.h>
#include <shell/page_window.h>
#include <shell/qt_geometry.h>
#include <shell/schemes.h>
#include <shell/tray_icon.h>

#include <config/app_config.h>
#include <config/assets.h>
#include <core/native_log.h>
#include <platform/window_input.h>

#include <QUrl>
#include <QWebEngineProfile>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace quillow::shell {

namespace {

// The length is passed along because a view need not end in a zero byte.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The address windows load: the embedded page, or in a developer build a
// development server on the loopback host when one is named.
QString page_base() {
  if (config::build_settings().developer_build) {
    // A variable that is set but empty counts as unset.
    if (const char* dev = std::getenv("QUILLOW_DEV_SERVER_URL"); dev && *dev) {
      // An address that is not accepted is logged, and the embedded page below is used instead.
      if (auto base = loopback_dev_server(dev)) return QString::fromStdString(*base);
      native_log_fallback("[native] dev-server-refused (not a loopback http address)");
    }
  }
  return QString::fromStdString(app_page_url(""));
}

}  // namespace

// Members are built in declaration order, so cuts_ exists by the time recovery_ is given it.
// Swapping their declarations in the header would break this.
QtWindows::QtWindows(ShellCore& core) : core_(core), cuts_(core, *this), recovery_(core, cuts_) {}

QtWindows::~QtWindows() = default;

void QtWindows::close() {
  // Pages go before the profile they use.
  core_.delete_windows();
  delete profile_;
  // Cleared so that a repeated close() deletes nothing; the pointer is also null when no window
  // was ever created.
  profile_ = nullptr;
}

// Events ------------------------------------------------------------------

void QtWindows::deliver(std::string_view label, const std::string& event, const std::string& payload) {
  // Converted once here and reused for each receiving page.
  const QString name = QString::fromStdString(event);
  const QString json = QString::fromStdString(payload);
  for (const auto& l : core_.window_order()) {
    // An empty label means every window; otherwise only the exact match receives the event.
    if (!label.empty() && l != label) continue;
    // A label in the order list may have no window behind it, and is then skipped.
    if (PageWindow* w = core_.window(l)) w->bridge()->deliver_event(name, json);
  }
}

void QtWindows::emit_all(std::string_view event, const Json& payload) {
  // The text is made before any posting, because the payload is only borrowed and may be gone when
  // the posted work runs.
  std::string name(event), json = to_json_text(payload).toStdString();
  // On the main thread the pages have been handed the event before this returns; from other
  // threads it returns while the event is still queued.
  if (core_.on_main_thread()) return deliver({}, name, json);
  (void)core_.post_to_main([this, name = std::move(name), json = std::move(json)] { deliver({}, name, json); });
}

void QtWindows::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // Without this an empty label would reach deliver(), which takes it as every window.
  if (label.empty()) return;
  std::string target(label), name(event), json = to_json_text(payload).toStdString();
  if (core_.on_main_thread()) return deliver(target, name, json);
  (void)core_.post_to_main([this, target = std::move(target), name = std::move(name), json = std::move(json)] {
    deliver(target, name, json);
  });
}

// Windows -----------------------------------------------------------------

QWebEngineProfile* QtWindows::profile() {
  // Built on first use and then shared. Main thread only, like its caller create_window(), so no
  // two threads can build it at once.
  if (profile_) return profile_;
  const AppHandle owner = core_.app();
  // A missing application is turned into the same kind of error as a missing folder, so both end
  // in the in-memory branch.
  auto local = owner ? owner->paths().local : Result<std::filesystem::path>(std::unexpected(std::string("no app")));
  if (local) {
    // One persistent profile for all seven windows: one origin, one local
    // storage, kept between runs below the local data folder.
    profile_ = new QWebEngineProfile(QStringLiteral("quillow"));
    const QString base = QString::fromStdString((*local / "web-profile").string());
    profile_->setPersistentStoragePath(base);
    profile_->setCachePath(base + QStringLiteral("/cache"));
  } else {
    native_log_fallback("[native] web-profile-in-memory " + local.error());
    // A profile without a name keeps cookies and storage in memory only, so the pages work but
    // what they store is gone after the run.
    profile_ = new QWebEngineProfile;
  }
  // Added to the engine's own user agent, not put in its place, so sites still recognise the
  // browser engine.
  profile_->setHttpUserAgent(profile_->httpUserAgent() + QStringLiteral(" Quillow/") + qstr(config::kVersion));
  // The profile is passed as the parent, so the handlers live as long as it does and are deleted
  // with it.
  profile_->installUrlSchemeHandler(QByteArray(kAppScheme.data(), kAppScheme.size()),
                                    new AppSchemeHandler(config::embedded_assets(), profile_));
  // The handler keeps only a weak reference; a strong one would keep the application alive for as
  // long as the profile exists.
  std::weak_ptr<App> weak = owner;
  profile_->installUrlSchemeHandler(QByteArray(kAssetScheme.data(), kAssetScheme.size()),
                                    new AssetSchemeHandler(
                                        [weak]() -> std::optional<std::filesystem::path> {
                                          // Asked anew on each call, so the folder is the current
                                          // one; with the application gone or the folder
                                          // unavailable there is none.
                                          auto app = weak.lock();
                                          if (!app) return std::nullopt;
                                          auto pets = app->paths().pets_dir();
                                          if (!pets) return std::nullopt;
                                          return *pets;
                                        },
                                        profile_));
  return profile_;
}

Result<> QtWindows::create_window(const config::WindowRecord& record) {
  return core_.on_main<Result<>>(
      [this, &record]() -> Result<> {
        if (core_.window(record.label))
          return std::unexpected("a window labelled " + std::string(record.label) + " already exists");
        const QString base = page_base();
        // Joined as plain text with no separator added, so base and record must fit together as
        // they stand.
        const QUrl url(base + qstr(record.url));
        if (!url.isValid()) return std::unexpected("invalid page address for window " + std::string(record.label));
        const QString origin =
            url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
        ShellCore::CloseHandler on_close = core_.on_close();
        auto* w = new PageWindow(*this, record, profile(), url, origin, std::move(on_close));
        w->setWindowIcon(paw_icon());
        // From here the label is found by the other operations, and core_.delete_windows()
        // disposes of the window.
        core_.add_window(std::string(record.label), w);
        return {};
      },
      shell_stopped());
}

bool QtWindows::has_window(std::string_view label) const {
  return core_.on_main<bool>([this, label] { return core_.window(label) != nullptr; }, false);
}

Result<> QtWindows::show(std::string_view label) {
  return core_.with_window<void>(label, [this](PageWindow& w) -> Result<> {
    // Goes through cuts_ and not straight to the widget, so the window's cuts are taken into
    // account whenever it appears.
    cuts_.show_window(w);
    return {};
  });
}

Result<> QtWindows::hide(std::string_view label) {
  return core_.with_window<void>(label, [](PageWindow& w) -> Result<> {
    w.hide();
    return {};
  });
}

Result<bool> QtWindows::is_visible(std::string_view label) const {
  return core_.with_window<bool>(label, [](PageWindow& w) -> Result<bool> { return w.isVisible(); });
}

Result<> QtWindows::set_focus(std::string_view label) {
  return core_.with_window<void>(label, [this](PageWindow& w) -> Result<> {
    // A hidden window cannot be activated, so it is shown first. Then raise() brings it to the top
    // of the stack, activateWindow() asks for the keyboard, and setFocus() directs the keys to the
    // widget itself.
    if (!w.isVisible()) cuts_.show_window(w);
    w.raise();
    w.activateWindow();
    w.setFocus(Qt::OtherFocusReason);
    return {};
  });
}

Result<> QtWindows::set_title(std::string_view label, std::string_view title) {
  std::string text(title);
  return core_.with_window<void>(label, [text](PageWindow& w) -> Result<> {
    w.setWindowTitle(QString::fromStdString(text));
    return {};
  });
}

Result<> QtWindows::set_logical_size(std::string_view label, double width, double height) {
  return core_.with_window<void>(label, [width, height](PageWindow& w) -> Result<> {
    // X11 sizes and positions are 16-bit; a larger window never maps.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0 || width > kX11Limit ||
        height > kX11Limit)
      return std::unexpected(std::string("invalid window size"));
    w.apply_logical_size(width, height);
    return {};
  });
}

Result<> QtWindows::set_position(std::string_view label, PhysicalPoint position) {
  return core_.with_window<void>(label, [position](PageWindow& w) -> Result<> {
    const double scale = window_scale(&w);
    // Qt moves windows in logical pixels: 300 at scale 1.5 becomes 200. Rounding can shift the
    // result, as 101 at 2.0 gives 50.5, then 51, which outer_position() reads back as 102.
    const double x = std::round(position.x / scale), y = std::round(position.y / scale);
    // Negative positions are allowed, since a screen may lie left of or above the origin; the
    // limit applies to the logical value.
    if (std::abs(x) > kX11Limit || std::abs(y) > kX11Limit)
      return std::unexpected(std::string("invalid window position"));
    w.move(static_cast<int>(x), static_cast<int>(y));
    return {};
  });
}

Result<PhysicalPoint> QtWindows::outer_position(std::string_view label) const {
  return core_.with_window<PhysicalPoint>(label, [](PageWindow& w) -> Result<PhysicalPoint> {
    const double scale = window_scale(&w);
    // Measured with the window manager's frame, which is also the corner that move() in
    // set_position() places.
    const QPoint p = w.frameGeometry().topLeft();
    return PhysicalPoint{to_physical(p.x(), scale), to_physical(p.y(), scale)};
  });
}

Result<PhysicalSize> QtWindows::outer_size(std::string_view label) const {
  return core_.with_window<PhysicalSize>(label, [](PageWindow& w) -> Result<PhysicalSize> {
    const double scale = window_scale(&w);
    const QSize s = w.frameGeometry().size();
    // Held at 0 before the cast, which would turn a negative number into a huge size.
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, to_physical(s.width(), scale))),
                        static_cast<std::uint32_t>(std::max(0, to_physical(s.height(), scale)))};
  });
}

Result<double> QtWindows::scale_factor(std::string_view label) const {
  return core_.with_window<double>(label, [](PageWindow& w) -> Result<double> { return window_scale(&w); });
}

Result<> QtWindows::set_always_on_top(std::string_view label, bool on) {
  return core_.with_window<void>(label, [on](PageWindow& w) -> Result<> {
    w.set_window_flag(Qt::WindowStaysOnTopHint, on);
    return {};
  });
}

Result<> QtWindows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return core_.with_window<void>(label, [ignore](PageWindow& w) -> Result<> {
    // The window's input shape, changed in place: the window stays mapped
    // and clicks on it reach the window beneath while it is empty.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return std::unexpected(std::string("cursor pass-through needs the X11 (xcb) platform"));
    return platform::set_input_passthrough({x11->connection(), static_cast<std::uint64_t>(w.winId())}, ignore);
  });
}

Result<> QtWindows::set_background_color(std::string_view label, Surface surface, Rgba color) {
  return core_.with_window<void>(label, [surface, color](PageWindow& w) -> Result<> {
    const QColor c(color.r, color.g, color.b, color.a);
    // Two layers can be coloured: the page's own background, or the widget behind it.
    if (surface == Surface::webview) {
      w.page()->setBackgroundColor(c);
    } else {
      // A window created opaque cannot become see-through on X11; the
      // colour is what shows behind the page.
      QPalette palette = w.palette();
      palette.setColor(QPalette::Window, c);
      w.setPalette(palette);
      // Only a fully opaque colour turns the automatic fill on; an alpha of 254 already turns it
      // off.
      w.setAutoFillBackground(color.a == 255);
    }
    return {};
  });
}

Result<> QtWindows::set_shadow(std::string_view label, bool) {
  // Window shadows belong to the window manager on X11; nothing to change.
  return core_.with_window<void>(label, [](PageWindow&) -> Result<> { return {}; });
}

Result<> QtWindows::unminimize(std::string_view label) {
  return core_.with_window<void>(label, [](PageWindow& w) -> Result<> {
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized.
    if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    return {};
  });
}

Result<> QtWindows::set_resizable(std::string_view label, bool on) {
  return core_.with_window<void>(label, [on](PageWindow& w) -> Result<> {
    // Fixing sets minimum and maximum to the current size. Undoing it opens both fully, so limits
    // from set_logical_size_limits() do not survive either way and have to be set again
    // afterwards.
    if (!on) w.setFixedSize(w.size());
    else w.setMinimumSize(0, 0), w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return {};
  });
}

Result<> QtWindows::set_maximizable(std::string_view label, bool on) {
  return core_.with_window<void>(label, [on](PageWindow& w) -> Result<> {
    w.set_window_flag(Qt::WindowMaximizeButtonHint, on);
    return {};
  });
}

Result<> QtWindows::set_logical_size_limits(std::string_view label, double min_width, double min_height,
                                            double max_width, double max_height) {
  return core_.with_window<void>(label, [=](PageWindow& w) -> Result<> {
    // Qt takes whole logical pixels; halves round away from zero, so 320.5 becomes 321.
    w.setMinimumSize(static_cast<int>(std::lround(min_width)), static_cast<int>(std::lround(min_height)));
    w.setMaximumSize(static_cast<int>(std::lround(max_width)), static_cast<int>(std::lround(max_height)));
    return {};
  });
}

// Page-bridge operations ------------------------------------------------------

Result<> QtWindows::start_dragging(std::string_view label) {
  return core_.with_window<void>(label, [](PageWindow& w) -> Result<> {
    QWindow* handle = w.windowHandle();
    // There is no handle until the native window exists. Once the move has started the window
    // manager follows the pointer, and this returns without waiting for the drag to end.
    if (!handle || !handle->startSystemMove())
      return std::unexpected(std::string("the window manager does not support moving this window"));
    return {};
  });
}

Result<> QtWindows::toggle_maximize(std::string_view label) {
  return core_.with_window<void>(label, [](PageWindow& w) -> Result<> {
    const auto& r = w.record();
    // A window whose record rules out maximizing or resizing is left as it is, and the call still
    // answers success.
    if (!r.maximizable || !r.resizable) return {};
    if (w.isMaximized()) w.showNormal();
    else w.showMaximized();
    return {};
  });
}

Result<std::string_view> QtWindows::set_window_shape(std::string_view label,
                                                     const std::vector<std::array<double, 4>>& rects) {
  // The rectangles are borrowed, not copied, as the caller waits for the result.
  return core_.with_window<std::string_view>(label,
                                             [this, &rects](PageWindow& w) { return cuts_.set_shape(w, rects); });
}

}  // namespace quillow::shell

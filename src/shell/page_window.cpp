#include <shell/page_window.h>

#include <shell/dev_certificate.h>
#include <shell/page_bridge.h>
#include <shell/qt_windows.h>

#include <config/app_config.h>
#include <core/native_log.h>

#include <QBackingStore>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quillow::shell {

AppPage::AppPage(QWebEngineProfile* profile, QString allowed_origin, QObject* parent)
    : QWebEnginePage(profile, parent), allowed_origin_(std::move(allowed_origin)) {}

QString AppPage::origin_of(const QUrl& url) {
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded);
}

bool AppPage::shows_own_document() const { return origin_of(url()) == allowed_origin_; }

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame) return true;  // frames get no bridge of their own
  if (origin_of(url) == allowed_origin_) return true;
  // Scheme and host only: a query may carry anything.
  native_log_fallback("[native] navigation-refused " + url.scheme().toStdString() + "://" + url.host().toStdString());
  return false;
}

namespace {

Qt::WindowFlags flags_for(const config::WindowRecord& r) {
  Qt::WindowFlags flags = r.skip_taskbar ? Qt::Tool : Qt::Window;
  if (!r.decorations) flags |= Qt::FramelessWindowHint;
  if (r.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (r.decorations) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (r.closable) flags |= Qt::WindowCloseButtonHint;
    if (r.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (r.maximizable && r.resizable) flags |= Qt::WindowMaximizeButtonHint;
  }
  if (!r.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
  return flags;
}

int logical(double v) { return static_cast<int>(std::lround(v)); }  // half away from zero

const char* termination_name(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus: return "normal";
    case QWebEnginePage::AbnormalTerminationStatus: return "abnormal";
    case QWebEnginePage::CrashedTerminationStatus: return "crashed";
    case QWebEnginePage::KilledTerminationStatus: return "killed";
  }
  return "unknown";
}

}  // namespace

PageWindow::PageWindow(QtWindows& windows, const config::WindowRecord& record, QWebEngineProfile* profile,
                       const QUrl& url, QString allowed_origin, CloseHandler on_close)
    : QWebEngineView(static_cast<QWidget*>(nullptr)),
      windows_(windows),
      record_(record),
      label_(record.label),
      on_close_(std::move(on_close)),
      route_(url),
      allowed_origin_(std::move(allowed_origin)) {
  setWindowFlags(flags_for(record));
  setWindowTitle(QString::fromUtf8(record.title.data(), static_cast<qsizetype>(record.title.size())));
  setObjectName(QString::fromStdString(label_));
  // Hidden windows are shown later by the program; they must not take the
  // focus from the user when they are.
  if (!record.focus) setAttribute(Qt::WA_ShowWithoutActivating);
  if (record.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background: transparent"));
  }

  bridge_ = new PageBridge(windows, label_, this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("quillowBridge"), bridge_);
  page_ = make_page(profile);
  if (record.transparent) page_->setBackgroundColor(Qt::transparent);

  setPage(page_);
  keep_awake_if_editor();
  apply_logical_size(record.width, record.height);

  if (record.center) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      // Its top-left corner never above or left of the work area.
      move(area.center() - QPoint(width() / 2, height() / 2));
      move(std::max(x(), area.left()), std::max(y(), area.top()));
    }
  }

  if (label_ == "pet") {
    cursor_timer_ = new QTimer(this);
    cursor_timer_->setSingleShot(true);
    connect(cursor_timer_, &QTimer::timeout, this, [this] { read_cursor(); });
  }

  page_->load(url);
  if (record.visible) show();
}

PageWindow::~PageWindow() {
  // The page goes before the view and the channel it refers to.
  setPage(nullptr);
  delete page_;
}

AppPage* PageWindow::make_page(QWebEngineProfile* profile) {
  auto* page = new AppPage(profile, allowed_origin_, this);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, record_.focus);
  page->setWebChannel(channel_);
  bridge_->set_document_check([page] { return page->shows_own_document(); });
  // about:blank and about:srcdoc never pass through acceptNavigationRequest:
  // a main frame that leaves the page is put back on its route.
  connect(page, &QWebEnginePage::urlChanged, this, [this, page](const QUrl& now) {
    if (page->shows_own_document() || now.isEmpty()) return;
    native_log_fallback("[native] navigation-refused " + now.scheme().toStdString() + ":" +
                        (now.host().isEmpty() ? now.path().toStdString() : "//" + now.host().toStdString()));
    page->load(route_);
  });

  // The renderer process ended (killed, out of memory, crashed): the shell
  // decides whether the page is loaded again.
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            windows_.recovery().page_renderer_ended(label_, termination_name(status), code);
          });

  // Developer builds: pictures of the stand-in service carry a certificate
  // of its generated test CA, which only the program trusts.
  connect(page, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
    if (!config::build_settings().developer_build || error.certificateChain().isEmpty()) return;
    const QByteArray der = error.certificateChain().first().toDer();
    if (signed_by_developer_ca(std::string_view(der.constData(), static_cast<std::size_t>(der.size())),
                               std::string(config::extra_ca_bundle()), error.url().host().toStdString())) {
      error.acceptCertificate();
    }
  });

  QWebEngineScript script;
  script.setName(QStringLiteral("quillow-bridge"));
  script.setSourceCode(bridge_script(label_));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
  return page;
}

void PageWindow::reload_route() {
  // A page whose renderer ended does not get its scripts again in a new
  // one: a new page takes its place, with what was set on the old one.
  AppPage* old = page_;
  page_ = make_page(old->profile());
  page_->setBackgroundColor(old->backgroundColor());
  setPage(page_);
  keep_awake_if_editor();
  delete old;
  page_->load(route_);
}

void PageWindow::apply_logical_size(double width, double height) {
  double w = width, h = height;
  if (record_.min_width) w = std::max(w, *record_.min_width);
  if (record_.max_width) w = std::min(w, *record_.max_width);
  if (record_.min_height) h = std::max(h, *record_.min_height);
  if (record_.max_height) h = std::min(h, *record_.max_height);
  // A window with a title bar is never larger than the work area (a large scale on a
  // small screen): it is fitted to it, so that its title bar can stay on the screen.
  double fit_w = w, fit_h = h;
  if (record_.decorations) {
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
      const QRect area = s->availableGeometry();
      fit_w = std::max(1, area.width());
      fit_h = std::max(1, area.height());
      w = std::min(w, fit_w);
      h = std::min(h, fit_h);
    }
  }
  const QSize size(std::max(1, logical(w)), std::max(1, logical(h)));
  if (record_.resizable) {
    if (record_.min_width || record_.min_height)
      setMinimumSize(logical(std::min(record_.min_width.value_or(0), fit_w)),
                     logical(std::min(record_.min_height.value_or(0), fit_h)));
    if (record_.max_width || record_.max_height)
      setMaximumSize(record_.max_width ? logical(*record_.max_width) : QWIDGETSIZE_MAX,
                     record_.max_height ? logical(*record_.max_height) : QWIDGETSIZE_MAX);
    resize(size);
  } else {
    setFixedSize(size);
  }
}

void PageWindow::set_window_flag(Qt::WindowType flag, bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(flag, on);
  // QWidget::setWindowFlags would hide a shown window; change the native
  // window in place instead.
  overrideWindowFlags(flags);
  if (QWindow* handle = windowHandle()) handle->setFlags(flags);
}

void PageWindow::closeEvent(QCloseEvent* event) {
  if (on_close_ && on_close_(label_)) {
    event->ignore();
    return;
  }
  QWebEngineView::closeEvent(event);
}

void PageWindow::showEvent(QShowEvent* event) {
  QWebEngineView::showEvent(event);
  hold_surface(true);
  if (!cursor_timer_) return;
  // The page listens before it asks for its window to show: the first reading reaches it.
  cursor_watch_.reset();
  read_cursor();
}

// One query of the X server's pointer; the page hears of it only when the cursor
// moved over the window or has just left it.
void PageWindow::read_cursor() {
  if (!isVisible()) return;
  const QPointF at = mapFromGlobal(QPointF(QCursor::pos()));
  const auto step = cursor_watch_.read({at.x(), at.y()}, width(), height());
  if (step.send) windows_.emit_to(label_, "pet-cursor", Json{{"x", step.send->x}, {"y", step.send->y}});
  cursor_timer_->start(step.next);
}

void PageWindow::hideEvent(QHideEvent* event) {
  QWebEngineView::hideEvent(event);
  hold_surface(false);
  if (cursor_timer_) cursor_timer_->stop();
  keep_awake_if_editor();
}

// With the software scene graph the view draws into a picture of the window's
// size, which it keeps while hidden and makes again only on a resize: a hidden
// control panel would hold megabytes of it. A large one goes with the hide and
// comes back with the show, to be drawn whole before the view's first frame
// after it. Large, it is mapped fresh from the system (the allocator's bound
// is fixed at start), so it is transparent, never stale, until then. So does
// the window's backing store (memory shared with the X server, and a pixmap
// of the window's size there): shrunk to a pixel, it is made again at the
// window's size and painted whole before the first flush after the show.
void PageWindow::hold_surface(bool held) {
  auto* view = findChild<QQuickWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (!view) return;
  // The scene graph's own answer: the environment may have chosen it.
  const QSGRendererInterface* drawing = view->quickWindow()->rendererInterface();
  if (!drawing || drawing->graphicsApi() != QSGRendererInterface::Software) return;
  constexpr double kLargeBytes = 256 * 1024;
  const double ratio = view->devicePixelRatioF();
  if (!held && view->width() * ratio * view->height() * ratio * 4 < kLargeBytes) return;
  if (held == !surface_dropped_) return;
  if (!QMetaObject::invokeMethod(view, held ? "createFramebufferObject" : "destroyFramebufferObject",
                                 Qt::DirectConnection)) {
    native_log_fallback(std::string("[native] window-surface-kept label=") + label_);
    return;
  }
  if (QBackingStore* store = backingStore(); store && !held) store->resize(QSize(1, 1));
  surface_dropped_ = !held;
}

// A hidden page's timers wake about once a second; the screenshot editor
// waits hidden for its capture and must draw it at once. It draws only on
// events, so keeping it "visible" to the engine costs nothing while idle.
void PageWindow::keep_awake_if_editor() {
  if (label_ == "screenshot") page_->setVisible(true);
}

// The pet's page needs the pointer's moves only while a button is held (a
// drag): nothing in it hovers, and the cursor watch decides pass-through. Each move the engine takes costs it a round
// to the renderer, so the others stop at the widget that would hand them on.
void PageWindow::childEvent(QChildEvent* event) {
  QWebEngineView::childEvent(event);
  if ((label_ == "pet" || record_.transparent) && event->added() && event->child()->isWidgetType())
    event->child()->installEventFilter(this);
}

bool PageWindow::eventFilter(QObject* watched, QEvent* event) {
  if (label_ == "pet" && event->type() == QEvent::MouseMove &&
      static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
    return true;
  // A transparent window is cut to each frame of its page: the page's view paints it
  // into the backing store, and the shell reads it there before it goes to the screen.
  if (record_.transparent && event->type() == QEvent::Paint && watched->isWidgetType() &&
      windows_.cuts().cuts_frames()) {
    watched->event(event);
    windows_.cuts().frame_painted(*this);
    return true;
  }
  return QWebEngineView::eventFilter(watched, event);
}

void PageWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    windows_.emit_to(label_, "zonel://blur", nullptr);
  }
  QWebEngineView::changeEvent(event);
}

}  // namespace quillow::shell

#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

#include <config/app_config.h>
#include <window/cursor_watch.h>

#include <functional>
#include <string>

class QTimer;
class QWebChannel;
class QWebEngineProfile;

namespace quillow::shell {

class PageBridge;
class QtWindows;

// A page that stays on our own page: the main frame never navigates to
// another origin, so the bridge is only ever reachable from our documents.
class AppPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  AppPage(QWebEngineProfile* profile, QString allowed_origin, QObject* parent);

  // Whether the main frame shows a document of the page's own origin.
  bool shows_own_document() const;
  static QString origin_of(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  QString allowed_origin_;  // scheme://host[:port]
};

// One top-level window showing the page at its route, built from its record.
class PageWindow final : public QWebEngineView {
  Q_OBJECT

 public:
  // Returns true when a close request must be refused.
  using CloseHandler = std::function<bool(const std::string& label)>;

  PageWindow(QtWindows& windows, const config::WindowRecord& record, QWebEngineProfile* profile, const QUrl& url,
             QString allowed_origin, CloseHandler on_close);
  ~PageWindow() override;

  const std::string& label() const { return label_; }
  const config::WindowRecord& record() const { return record_; }
  PageBridge* bridge() const { return bridge_; }
  // Loads the page again at the window's own route.
  void reload_route();

  // Logical pixels, clamped to the record's limits; fixed unless resizable.
  void apply_logical_size(double width, double height);
  void set_window_flag(Qt::WindowType flag, bool on);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void childEvent(QChildEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void keep_awake_if_editor();
  // The view's picture of its page while the window is hidden (software scene graph).
  void hold_surface(bool held);
  // The pet's page learns where the cursor is over its window (it lets the mouse
  // through there) from this watch, which runs while the window shows.
  void read_cursor();
  // The page with its settings, bridge, script and watches.
  AppPage* make_page(QWebEngineProfile* profile);

  QtWindows& windows_;
  config::WindowRecord record_;
  std::string label_;
  CloseHandler on_close_;
  QUrl route_;
  QString allowed_origin_;  // scheme://host[:port] of the page's own documents
  AppPage* page_ = nullptr;
  PageBridge* bridge_ = nullptr;
  QWebChannel* channel_ = nullptr;
  QTimer* cursor_timer_ = nullptr;
  window::CursorWatch cursor_watch_;
  bool surface_dropped_ = false;  // hold_surface let go of it on the last hide
};

}  // namespace quillow::shell

#pragma once

#include <QObject>
#include <QString>

#include <core/json.h>

#include <functional>
#include <string>

namespace quillow {
class App;
class Router;
}  // namespace quillow

namespace quillow::shell {

class QtWindows;

// The native end of one window's page bridge. The page calls `invoke`
// through the web channel; answers come back through `replied` and events
// through `eventRaised`. One per window, so every call knows its window.
class PageBridge final : public QObject {
  Q_OBJECT

 public:
  PageBridge(QtWindows& windows, std::string label, QObject* parent);

  const std::string& label() const { return label_; }

  // Sends an event to this window's listeners (main thread).
  void deliver_event(const QString& name, const QString& payload_json);

  // Asked at every call and event: only the page's own document is heard
  // and answered (a main frame sent to about:blank or about:srcdoc is not).
  void set_document_check(std::function<bool()> is_own_document) { is_own_document_ = std::move(is_own_document); }

 public slots:
  void invoke(int call_id, const QString& command, const QString& args_json);

 signals:
  void replied(int call_id, bool ok, const QString& result_json);
  void eventRaised(const QString& name, const QString& payload_json);

 private:
  void answer(int call_id, bool ok, const Json& value);
  void run_shell_command(int call_id, const std::string& name, const Json& args, bool raw);

  bool own_document() const { return !is_own_document_ || is_own_document_(); }

  QtWindows& windows_;
  std::string label_;
  std::function<bool()> is_own_document_;
};

// The script injected into every window before the page's own scripts:
// qwebchannel.js followed by the bridge for `label`.
QString bridge_script(const std::string& label);

// JSON text that never fails on invalid UTF-8 (it is replaced).
QString to_json_text(const Json& value);

}  // namespace quillow::shell

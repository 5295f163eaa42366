/*
 * Connects a window's page with the program: it builds the script text, raises events and answers
 * calls. A call is checked for its document and size, its arguments are parsed, and then names
 * starting with "plugin:" are handled here while the others go to the router. Results and errors
 * travel back through one posting helper to the main thread, matched to the call by its id.
 */
#include <shell/page_bridge.h>

#include <array>

#include <shell/qt_windows.h>

#include <config/app_config.h>
#include <config/permissions.h>
#include <core/native_log.h>
#include <core/router.h>

#include <QFile>
#include <QPointer>

namespace quillow::shell {

namespace {

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// Invalid UTF-8 is replaced, because the default handling of dump would throw on it. The indent of
// -1 keeps the text on one line.
QString to_json_text(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The two resources are read once and shared by later calls; the replacements work on a copy, so
// the template keeps its placeholders for the next label.
QString bridge_script(const std::string& label) {
  static const QString channel = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  static const QString bridge = read_resource(QStringLiteral(":/quillow/bridge.js"));
  QString script = bridge;
  // Dumping the value as JSON adds the quotes and escapes, so a label such as pet is inserted as
  // "pet".
  script.replace(QStringLiteral("__QUILLOW_LABEL__"), to_json_text(Json(label)));
  Json limits = {{"other", kMaxCallArgumentChars}, {"commands", Json::object()}};
  for (auto command : kImageCarryingCommands) limits["commands"][std::string(command)] = call_argument_limit(command);
  script.replace(QStringLiteral("__QUILLOW_ARGUMENT_LIMITS__"), to_json_text(limits));
  // The page opens the service's site at the address this program uses.
  script.replace(QStringLiteral("__QUILLOW_WEB_ORIGIN__"), to_json_text(Json(std::string(config::web_origin()))));
  // The library comes before the bridge text, and the semicolon on its own line keeps the end of
  // one script from running into the start of the other.
  return channel + QStringLiteral("\n;\n") + script;
}

PageBridge::PageBridge(QtWindows& windows, std::string label, QObject* parent)
    : QObject(parent), windows_(windows), label_(std::move(label)) {}

void PageBridge::deliver_event(const QString& name, const QString& payload_json) {
  if (!own_document()) return;
  emit eventRaised(name, payload_json);
}

namespace {

// Replies may come from worker threads; the page hears them on the main
// thread, and not at all once its window is gone.
void post_reply(const ShellCore& core, QPointer<PageBridge> bridge, int call_id, bool ok, const Json& value) {
  (void)core.post_to_main([bridge, call_id, ok, json = to_json_text(value)] {
    if (bridge) emit bridge->replied(call_id, ok, json);
  });
}

}  // namespace

void PageBridge::answer(int call_id, bool ok, const Json& value) {
  post_reply(windows_.core(), this, call_id, ok, value);
}

void PageBridge::invoke(int call_id, const QString& command, const QString& args_json) {
  // Unlike the refusals further down, this one is only logged: the calling document gets no reply.
  if (!own_document()) {
    native_log_fallback("[native] bridge-refused " + label_ + ": call from a document that is not the page");
    return;
  }
  // The size passed on counts UTF-16 units, as the length of a JavaScript string does.
  const std::string name = command.toStdString();
  // Refused before the text is copied or parsed: both cost many times its size.
  if (auto refused = refuse_oversized_arguments(name, static_cast<std::size_t>(args_json.size()))) {
    native_log_fallback("[native] bridge-refused " + label_ + ": " + refused->get<std::string>());
    return answer(call_id, false, *refused);
  }
  // A payload that is not JSON is carried as bytes: commands that read
  // arguments refuse it with the router's text.
  auto read = read_call_arguments(name, args_json.toStdString());
  if (!read) return answer(call_id, false, read.error());
  Json args = std::move(read->args);
  const bool raw = read->raw_payload;

  // An exception becomes a failed reply, so the page's call does not stay unanswered and nothing
  // is thrown into Qt's call of this method.
  try {
    if (name.starts_with("plugin:")) {
      run_shell_command(call_id, name, args, raw);
      return;
    }
    const Router* router = windows_.core().router();
    AppHandle app = windows_.core().app();
    if (!router || !app) {
      answer(call_id, false, Json("the application is not ready"));
      return;
    }
    // The reply callback may outlive this bridge, so it captures a QPointer and the core, not
    // `this`.
    QPointer<PageBridge> self(this);
    const ShellCore* core = &windows_.core();
    CommandCall call{
        .name = name,
        .args = std::move(args),
        .raw_payload = raw,
        .window = label_,
        .reply =
            [self, core, call_id](CommandResult result) {
              const bool ok = result.has_value();
              post_reply(*core, self, call_id, ok, ok ? *result : result.error());
            },
    };
    router->dispatch(*app, std::move(call));
  } catch (const std::exception& e) {
    answer(call_id, false, Json(std::string(e.what())));
  } catch (...) {
    answer(call_id, false, Json("command failed"));
  }
}

// The permission check comes before any argument is read, so a refused command has no effect
// beyond its error reply.
void PageBridge::run_shell_command(int call_id, const std::string& name, const Json& args, bool raw) {
  if (!config::page_may_invoke(label_, name)) {
    answer(call_id, false, Json(config::refused_shell_command(label_, name)));
    return;
  }
  // Gives "set_title" for "plugin:window|set_title". Without a bar, find returns npos, adding 1
  // wraps to 0, and the whole name is kept.
  auto command = std::string_view(name).substr(name.find('|') + 1);
  Args reader(command, args, raw);
  // Commands without a result of their own answer null on success.
  auto done = [&](const Result<>& result) {
    if (result) answer(call_id, true, nullptr);
    else answer(call_id, false, Json(result.error()));
  };

  // Window commands always act on the calling window, whatever label the
  // arguments name.
  if (name == "plugin:window|set_title") {
    auto value = reader.string("value");
    if (!value) return answer(call_id, false, value.error());
    return done(windows_.set_title(label_, *value));
  }
  if (name == "plugin:window|set_shape") {
    using Rects = std::vector<std::array<double, 4>>;
    // Each rectangle must be an array of four numbers; anything else is answered with the reader's
    // error.
    auto rects = reader.value<Rects>("rects");
    if (!rects) return answer(call_id, false, rects.error());
    // More than a sprite's rows ever need.
    if (rects->size() > 4096) return answer(call_id, false, Json("too many shape rectangles"));
    // On success the page receives the text that the window code returned, not null as for the
    // other window commands.
    auto cut = windows_.set_window_shape(label_, *rects);
    return cut ? answer(call_id, true, Json(std::string(*cut))) : answer(call_id, false, Json(cut.error()));
  }
  if (name == "plugin:window|set_focus") return done(windows_.set_focus(label_));
  if (name == "plugin:window|start_dragging") return done(windows_.start_dragging(label_));
  if (name == "plugin:window|internal_toggle_maximize") return done(windows_.toggle_maximize(label_));
  // The handler id from the arguments is handed back as the result, or null if there is none.
  // Nothing is recorded on this side, which is why unlisten below has nothing to undo.
  if (name == "plugin:event|listen") {
    // Every event reaches every window's bridge, which keeps the handlers.
    return answer(call_id, true, args.is_object() && args.contains("handler") ? args["handler"] : Json(nullptr));
  }
  if (name == "plugin:event|unlisten") return answer(call_id, true, nullptr);
  // Reached by a name that passed the permission check but has no branch above.
  answer(call_id, false, Json(name + " is not available in this shell"));
}

}  // namespace quillow::shell

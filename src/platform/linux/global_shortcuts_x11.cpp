#include <platform/global_shortcuts.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillow::platform {

namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr std::uint8_t kBadAccess = 10;
// The modifier keys' bits in an event's state (buttons left out).
constexpr std::uint16_t kModifierBits = 0x00ff;

std::string x_error_text(std::string_view what, int code) {
  return std::string(what) + " (X error " + std::to_string(code) + ")";
}

// One request to the X thread. The caller waits for it only so long; a
// grab that completes after its caller gave up is released again.
struct Command {
  enum class Kind { grab, ungrab, stop } kind = Kind::stop;
  KeyCombo combo;
  GlobalShortcuts::Handler handler;

  std::mutex mutex;
  std::condition_variable done_signal;
  std::optional<Outcome> outcome;
  bool abandoned = false;
};

// One grabbed combination: the keycodes that make its key and the lock
// variants taken for each.
struct Grab {
  KeyCombo combo;
  GlobalShortcuts::Handler handler;
  std::vector<xcb_keycode_t> keycodes;
  std::vector<std::uint16_t> variants;
};

// State shared by the service object and its X thread. Only the X thread
// touches the grabs and the key symbols; callers only queue commands and
// wake the thread with a client message to a window of our own.
class Connection {
 public:
  ~Connection() {
    if (symbols_) xcb_key_symbols_free(symbols_);
    if (c_) xcb_disconnect(c_);
  }

  // Runs on the X thread: connects, then serves events until stopped or the
  // connection ends. `ready` receives the outcome of connecting and answers
  // false when its caller gave up waiting: nobody will use the service then.
  void run(const std::string& display, const std::function<bool(Outcome)>& ready) {
    auto connected = connect(display);
    const bool wanted = ready(connected);
    if (!connected || !wanted) {
      finish(connected ? std::string("the shortcut service was closed") : connected.error());
      return;
    }
    serve();
  }

  // Queues a command and waits for it at most `limit`.
  Outcome submit(const std::shared_ptr<Command>& command, std::chrono::milliseconds limit) {
    {
      std::lock_guard lock(queue_mutex_);
      if (finished_) return std::unexpected(finish_text_);
      queue_.push_back(command);
    }
    wake();
    std::unique_lock lock(command->mutex);
    if (!command->done_signal.wait_for(lock, limit, [&] { return command->outcome.has_value(); })) {
      command->abandoned = true;
      return std::unexpected("the X server did not answer within " + std::to_string(limit.count()) + " ms");
    }
    return *command->outcome;
  }

  // Waits at most `limit` for the X thread to end.
  bool wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(queue_mutex_);
    return finished_signal_.wait_for(lock, limit, [&] { return finished_; });
  }

 private:
  Outcome connect(const std::string& display) {
    int screen_number = 0;
    c_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (int error = xcb_connection_has_error(c_)) {
      const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
      if (!name || !*name) return std::unexpected(std::string("no X display: global shortcuts need an X server"));
      return std::unexpected(x_error_text("cannot connect to the X display \"" + std::string(name) + "\"", error));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return std::unexpected(std::string("the X display has no screen"));
    root_ = screens.data->root;

    wake_window_ = xcb_generate_id(c_);
    xcb_void_cookie_t created = xcb_create_window_checked(
        c_, 0, wake_window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (xcb_generic_error_t* error = xcb_request_check(c_, created)) {
      const int code = error->error_code;
      std::free(error);
      return std::unexpected(x_error_text("global shortcuts: creating a window failed", code));
    }
    symbols_ = xcb_key_symbols_alloc(c_);
    if (!symbols_) return std::unexpected(std::string("global shortcuts: reading the keyboard map failed"));
    num_lock_ = num_lock_mask();
    return {};
  }

  // Blocks in the X connection until an event arrives: no polling.
  void serve() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
      bool stop = false;
      switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
          on_key(*reinterpret_cast<xcb_key_press_event_t*>(event), (event->response_type & 0x7f) == XCB_KEY_PRESS);
          break;
        case XCB_CLIENT_MESSAGE: stop = run_commands(); break;
        case XCB_MAPPING_NOTIFY: on_mapping(reinterpret_cast<xcb_mapping_notify_event_t*>(event)); break;
        default: break;  // errors of unchecked ungrabs, and nothing else is selected
      }
      std::free(event);
      if (stop) {
        finish("the shortcut service was closed");
        return;
      }
    }
    finish(x_error_text("the X connection was closed", xcb_connection_has_error(c_)));
  }

  void wake() {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = wake_window_;
    message.type = XCB_ATOM_STRING;
    // No event mask: the server hands the event to the window's creator, us.
    xcb_send_event(c_, 0, wake_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
  }

  // Ends the service: pending and later commands fail with `text`.
  void finish(const std::string& text) {
    std::deque<std::shared_ptr<Command>> pending;
    {
      std::lock_guard lock(queue_mutex_);
      finished_ = true;
      finish_text_ = text;
      pending.swap(queue_);
    }
    finished_signal_.notify_all();
    for (auto& command : pending) complete(*command, std::unexpected(text));
  }

  // True when a stop command was among them.
  bool run_commands() {
    for (;;) {
      std::shared_ptr<Command> command;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) return false;
        command = std::move(queue_.front());
        queue_.pop_front();
      }
      switch (command->kind) {
        case Command::Kind::grab: {
          const bool fresh = find(command->combo) == nullptr;
          Outcome taken = grab(command->combo, std::move(command->handler));
          // Its caller gave up waiting and counts the grab as failed.
          if (!complete(*command, taken) && taken && fresh) (void)ungrab(command->combo);
          break;
        }
        case Command::Kind::ungrab: complete(*command, ungrab(command->combo)); break;
        case Command::Kind::stop: complete(*command, {}); return true;
      }
    }
  }

  // False when the caller had already given up.
  static bool complete(Command& command, Outcome outcome) {
    std::lock_guard lock(command.mutex);
    if (command.abandoned) return false;
    command.outcome = std::move(outcome);
    command.done_signal.notify_all();
    return true;
  }

  std::vector<xcb_keycode_t> keycodes_of(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> codes;
    if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols_, keysym)) {
      for (xcb_keycode_t* k = found; *k != XCB_NO_SYMBOL; ++k) {
        if (std::find(codes.begin(), codes.end(), *k) == codes.end()) codes.push_back(*k);
      }
      std::free(found);
    }
    return codes;
  }

  // The modifier bit that Num Lock sets, 0 when no modifier carries it.
  std::uint16_t num_lock_mask() {
    const std::vector<xcb_keycode_t> codes = keycodes_of(kNumLockKeysym);
    if (codes.empty()) return 0;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr), &std::free);
    if (!mapping) return 0;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < per; ++i) {
        if (std::find(codes.begin(), codes.end(), keys[modifier * per + i]) != codes.end()) {
          return static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
    return 0;
  }

  std::vector<std::uint16_t> lock_variants() const {
    if (!num_lock_ || num_lock_ == XCB_MOD_MASK_LOCK) return {0, XCB_MOD_MASK_LOCK};
    return {0, XCB_MOD_MASK_LOCK, num_lock_, static_cast<std::uint16_t>(num_lock_ | XCB_MOD_MASK_LOCK)};
  }

  // Grabs every keycode × lock variant; on any refusal releases them all.
  Outcome take_keys(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t modifiers,
                    const std::vector<std::uint16_t>& variants) {
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : keycodes) {
      for (std::uint16_t variant : variants) {
        cookies.push_back(xcb_grab_key_checked(c_, 0, root_, static_cast<std::uint16_t>(modifiers | variant), code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
    int refused = 0;
    for (const auto& cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
        if (!refused) refused = error->error_code;
        std::free(error);
      }
    }
    if (!refused) return {};
    // Releasing what another client holds is harmless: only our grabs go.
    release_keys(keycodes, modifiers, variants);
    xcb_flush(c_);
    if (refused == kBadAccess)
      return std::unexpected(std::string("the key combination is already taken by another program"));
    return std::unexpected(x_error_text("grabbing the key combination failed", refused));
  }

  void release_keys(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t modifiers,
                    const std::vector<std::uint16_t>& variants) {
    for (xcb_keycode_t code : keycodes) {
      for (std::uint16_t variant : variants)
        xcb_ungrab_key(c_, code, root_, static_cast<std::uint16_t>(modifiers | variant));
    }
  }

  Grab* find(const KeyCombo& combo) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.combo == combo; });
    return it == grabs_.end() ? nullptr : &*it;
  }

  Outcome grab(const KeyCombo& combo, GlobalShortcuts::Handler handler) {
    if (Grab* held = find(combo)) {
      held->handler = std::move(handler);
      return {};
    }
    Grab entry{combo, std::move(handler), keycodes_of(combo.keysym), lock_variants()};
    if (entry.keycodes.empty()) return std::unexpected(std::string("the key of this shortcut is not on the keyboard"));
    if (auto taken = take_keys(entry.keycodes, combo.modifiers, entry.variants); !taken) return taken;
    grabs_.push_back(std::move(entry));
    return {};
  }

  Outcome ungrab(const KeyCombo& combo) {
    Grab* held = find(combo);
    if (!held) return std::unexpected(std::string("the key combination is not registered"));
    release_keys(held->keycodes, combo.modifiers, held->variants);
    std::erase_if(pressed_, [&](const auto& entry) { return entry.second == combo; });
    grabs_.erase(grabs_.begin() + (held - grabs_.data()));
    // A round trip, so the keys are free once the caller hears back.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (int error = xcb_connection_has_error(c_))
      return std::unexpected(x_error_text("the X connection was closed", error));
    return {};
  }

  void on_key(const xcb_key_press_event_t& event, bool press) {
    if (!press) {
      // The release goes to the combination its press matched, whatever
      // modifiers were let go first.
      auto it = pressed_.find(event.detail);
      if (it == pressed_.end()) return;
      const KeyCombo combo = it->second;
      pressed_.erase(it);
      if (Grab* held = find(combo); held && held->handler) held->handler(KeyState::released);
      return;
    }
    const auto modifiers = static_cast<std::uint16_t>(event.state & kModifierBits & ~(XCB_MOD_MASK_LOCK | num_lock_));
    for (const Grab& held : grabs_) {
      if (held.combo.modifiers != modifiers) continue;
      if (std::find(held.keycodes.begin(), held.keycodes.end(), event.detail) == held.keycodes.end()) continue;
      pressed_[event.detail] = held.combo;
      if (held.handler) held.handler(KeyState::pressed);
      return;
    }
  }

  // A new keyboard map can move keys to other keycodes: grab them again.
  void on_mapping(xcb_mapping_notify_event_t* event) {
    if (event->request == XCB_MAPPING_POINTER) return;
    xcb_refresh_keyboard_mapping(symbols_, event);
    for (Grab& held : grabs_) release_keys(held.keycodes, held.combo.modifiers, held.variants);
    num_lock_ = num_lock_mask();
    pressed_.clear();
    for (Grab& held : grabs_) {
      held.keycodes = keycodes_of(held.combo.keysym);
      held.variants = lock_variants();
      // A refusal leaves the combination without keys until the next map.
      if (!take_keys(held.keycodes, held.combo.modifiers, held.variants)) held.keycodes.clear();
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t wake_window_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::uint16_t num_lock_ = 0;
  std::vector<Grab> grabs_;
  std::map<xcb_keycode_t, KeyCombo> pressed_;

  std::mutex queue_mutex_;
  std::condition_variable finished_signal_;
  std::deque<std::shared_ptr<Command>> queue_;
  bool finished_ = false;
  std::string finish_text_;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(std::shared_ptr<Connection> connection, std::chrono::milliseconds limit)
      : connection_(std::move(connection)), limit_(limit) {}

  ~X11GlobalShortcuts() override {
    auto stop = std::make_shared<Command>();
    // The server drops our grabs with the connection.
    if (connection_->submit(stop, limit_)) (void)connection_->wait_finished(limit_);
  }

  Outcome register_shortcut(KeyCombo combo, Handler handler) override {
    auto command = std::make_shared<Command>();
    command->kind = Command::Kind::grab;
    command->combo = combo;
    command->handler = std::move(handler);
    return connection_->submit(command, limit_);
  }

  Outcome unregister_shortcut(KeyCombo combo) override {
    auto command = std::make_shared<Command>();
    command->kind = Command::Kind::ungrab;
    command->combo = combo;
    return connection_->submit(command, limit_);
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open_global_shortcuts(
    const std::string& display, std::chrono::milliseconds round_trip_limit) {
  auto connection = std::make_shared<Connection>();
  struct Ready {
    std::mutex mutex;
    std::condition_variable signal;
    std::optional<Outcome> outcome;
    bool abandoned = false;
  };
  auto ready = std::make_shared<Ready>();
  try {
    // Detached: it owns its share of the connection, so a server that
    // stops answering never holds up the caller or the process's end.
    std::thread([connection, ready, display] {
      pthread_setname_np(pthread_self(), "quillow-shortcut");
      connection->run(display, [&ready](Outcome outcome) {
        std::lock_guard lock(ready->mutex);
        ready->outcome = std::move(outcome);
        ready->signal.notify_all();
        return !ready->abandoned;
      });
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("global shortcuts: cannot start a thread: ") + e.what());
  }
  std::unique_lock lock(ready->mutex);
  if (!ready->signal.wait_for(lock, round_trip_limit, [&] { return ready->outcome.has_value(); })) {
    ready->abandoned = true;
    return std::unexpected("the X server did not answer within " + std::to_string(round_trip_limit.count()) + " ms");
  }
  if (!*ready->outcome) return std::unexpected(ready->outcome->error());
  return std::make_unique<X11GlobalShortcuts>(std::move(connection), round_trip_limit);
}

}  // namespace quillow::platform

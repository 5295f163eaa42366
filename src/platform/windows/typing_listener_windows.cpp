/*
 * Hooks keyboard and mouse input for the whole desktop and reduces each message to a kind of
 * event. Hook procedures take no context argument, so they reach the callback through a global
 * pointer. They run on the thread that installed them, which must therefore stay in a message
 * wait.
 */
#include <platform/typing_listener.h>

#include <windows.h>

#include <atomic>

namespace quillow::platform {

namespace {

// The hook procedures run on the listening thread while it waits.
std::function<void(InputEvent)>* g_on_event = nullptr;

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && g_on_event) {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) (*g_on_event)(InputEvent::key_down);
    else (*g_on_event)(InputEvent::key_up);
  }
  // Passes the event on; a nonzero result of the hook's own would withhold the key from the rest
  // of the desktop.
  return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && g_on_event) {
    switch (message) {
      case WM_MOUSEMOVE: (*g_on_event)(InputEvent::mouse_move); break;
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL: (*g_on_event)(InputEvent::wheel); break;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN: (*g_on_event)(InputEvent::button_down); break;
      default: (*g_on_event)(InputEvent::button_up); break;
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

std::expected<void, std::string> run_input_listener(const std::function<void(InputEvent)>& on_event) {
  // Static, so that the copy the hooks call through outlives this call.
  static std::function<void(InputEvent)> slot;
  slot = on_event;
  // Set before the hooks are installed, so the first event already finds its callback.
  g_on_event = &slot;
  if (!SetWindowsHookExA(WH_KEYBOARD_LL, keyboard_hook, nullptr, 0))
    return std::unexpected("keyboard hook failed (error " + std::to_string(GetLastError()) + ")");
  if (!SetWindowsHookExA(WH_MOUSE_LL, mouse_hook, nullptr, 0))
    return std::unexpected("mouse hook failed (error " + std::to_string(GetLastError()) + ")");
  MSG message;
  // Hook calls are delivered inside this wait and do not make it return; a message posted to the
  // thread does.
  GetMessageA(&message, nullptr, 0, 0);
  return {};
}

}  // namespace quillow::platform

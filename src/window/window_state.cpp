/*
 * Finds or creates the WindowState managed by an App, stores its hooks, and writes a control panel
 * navigation as JSON.
 */
#include <window/window_state.h>

namespace quillow::window {

WindowState& window_state(App& app) {
  if (auto state = app.state().try_get<WindowState>()) return *state;
  return *app.state().manage(std::make_shared<WindowState>());
}

void set_window_hooks(App& app, WindowHooks hooks) { window_state(app).hooks = std::move(hooks); }

Json to_json(const ControlPanelNavigation& n) {
  // Both clip keys are present even when unset, as null.
  Json out{{"sequence", n.sequence}, {"tab", n.tab}, {"clipKey", nullptr}, {"clipNonce", nullptr}};
  if (n.clip_key) out["clipKey"] = *n.clip_key;
  if (n.clip_nonce) out["clipNonce"] = *n.clip_nonce;
  return out;
}

}  // namespace quillow::window

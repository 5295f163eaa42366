#pragma once

#include <core/app.h>
#include <core/router.h>
#include <platform/typing_listener.h>

#include <memory>
#include <string>

namespace quillow::window {

// The search address for an engine ("custom" uses the template when it is
// http(s) and holds "%s" or "%@"; anything else searches Baidu).
std::string search_url(std::string_view engine, std::string_view custom_template, std::string_view query);

// Opens an http(s) address in the default browser.
Result<> open_web_url(App& app, std::string_view url);

// A key went down somewhere on the desktop: one `typing-pulse` to the pet
// window, with nothing about the key.
void emit_typing_pulse(App& app, platform::InputEvent event);
void typing_listener_thread(std::weak_ptr<App> app);
// Starts the detached listener thread; a failure to start it is ignored.
void spawn_typing_listener(App& app);

// Every command of the pet window and its companions.
void register_commands(Router& router);

}  // namespace quillow::window

/*
 * Builds and opens web addresses, plays pet actions, and turns key presses into pulses for the pet
 * window. A search goes from the requested or stored engine through search_url to the desktop. The
 * typing listener runs on a detached thread that holds only a weak reference to the app and looks
 * it up again for each event.
 */
#include <window/links_and_input.h>
#include <window/pet_visibility.h>
#include <window/pet_window.h>

#include <core/ascii.h>
#include <core/text.h>
#include <net/url.h>
#include <platform/typing_listener.h>
#include <store/preferences.h>

#include <cstdio>
#include <thread>

namespace quillow::window {

namespace {

bool starts_with_web_scheme(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so text put in is not scanned again: replacing a
  // with aa in "a" gives "aa" and ends. The text to replace must not be empty, or it would match
  // at every step.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string search_url(std::string_view engine, std::string_view custom_template, std::string_view query) {
  struct Engine {
    std::string_view name, host, path, key;
  };
  // The order matters because the fallback is picked by index 3; an entry placed before Baidu
  // would change it.
  static constexpr Engine kEngines[] = {
      {"google", "www.google.com", "/search", "q"}, {"bing", "www.bing.com", "/search", "q"},
      {"duckduckgo", "duckduckgo.com", "/", "q"},   {"baidu", "www.baidu.com", "/s", "wd"},
      {"sogou", "www.sogou.com", "/web", "query"},
  };
  const std::string encoded = percent_encode(query);
  // Each placeholder is filled, so a template ending in q=%s&p=%@ gets the query twice. A custom
  // engine with an unusable template matches no table entry and falls to Baidu.
  if (engine == "custom" && starts_with_web_scheme(custom_template) &&
      (custom_template.find("%s") != std::string_view::npos || custom_template.find("%@") != std::string_view::npos)) {
    return replace_all(replace_all(std::string(custom_template), "%s", encoded), "%@", encoded);
  }
  const Engine* chosen = &kEngines[3];  // anything unknown searches Baidu
  for (const auto& e : kEngines) {
    if (e.name == engine) chosen = &e;
  }
  return "https://" + std::string(chosen->host) + std::string(chosen->path) + "?" + std::string(chosen->key) + "=" +
         encoded;
}

Result<> open_web_url(App& app, std::string_view url) {
  if (!starts_with_web_scheme(url)) return std::unexpected(std::string("only http(s) URLs can be opened"));
  return app.desktop().open_url(url);
}

void emit_typing_pulse(App& app, platform::InputEvent event) {
  if (event != platform::InputEvent::key_down) return;
  app.windows().emit_to(kPetLabel, "typing-pulse", nullptr);
}

void typing_listener_thread(std::weak_ptr<App> app) {
  auto listened = platform::run_input_listener([app](platform::InputEvent event) {
    // The strong reference lasts only for the event; once the app is gone, events are dropped.
    if (auto a = app.lock()) emit_typing_pulse(*a, event);
  });
  if (!listened) std::fprintf(stderr, "global typing listener stopped: %s\n", listened.error().c_str());
}

void spawn_typing_listener(App& app) {
  try {
    // Never joined: it waits in the window system for the life of the process.
    // (Thread names are limited to 15 bytes here.)
    std::thread([weak = std::weak_ptr<App>(clone_app_handle(app))] {
      pthread_setname_np(pthread_self(), "quillow-typing");
      typing_listener_thread(weak);
    }).detach();
  } catch (const std::system_error&) {
    // No pulses this run.
  }
}

namespace {

CommandResult play_pet_action(Invocation& inv) {
  QUILLOW_TRY(clip_key, inv.args.string("clipKey"));
  QUILLOW_TRY(pet_id, inv.args.string("petId"));
  QUILLOW_TRY(revision, inv.args.u64("selectionRevision"));
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  // Trimmed before the checks, so blank text counts as missing and the event carries the trimmed
  // values.
  const std::string key(trim(clip_key)), pet(trim(pet_id));
  if (key.empty()) return fail("clipKey required");
  if (pet.empty()) return fail("petId required");
  // The revision must be the current one, so an action meant for an earlier selection is refused.
  if (!is_current_selection(app, pet, revision)) return fail("pet selection changed");
  QUILLOW_TRY(hide_pet_menu_window(app));
  if (!app.windows().has_window(kPetLabel)) return fail("pet window missing");
  app.windows().emit_all("pet-action-play", Json{{"clipKey", key}, {"petId", pet}, {"selectionRevision", revision}});
  return nullptr;
}

CommandResult search_web(Invocation& inv) {
  QUILLOW_TRY(query, inv.args.string("query"));
  QUILLOW_TRY(engine, inv.args.string("engine"));
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  // A failed preferences read does not stop the search, by way of preferences_or_default. An
  // engine named in the request wins over the stored one; an empty name selects the stored one.
  auto preferences = store::preferences_or_default(store::load_preferences(store::database_state(app)));
  const std::string url =
      search_url(engine.empty() ? preferences.search_engine : engine, preferences.custom_search_url, query);
  QUILLOW_TRY(app.desktop().open_url(url));
  return nullptr;
}

}  // namespace

void register_misc_commands(Router& router) {
  router.add("play_pet_action", RunKind::task, play_pet_action);
  router.add("search_web", RunKind::direct, search_web);
  router.add("open_url", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(url, inv.args.string("url"));
    QUILLOW_TRY(open_web_url(inv.app, url));
    return nullptr;
  });
}

}  // namespace quillow::window

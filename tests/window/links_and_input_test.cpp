/*
 * Drives the link, search and typing-pulse code through a WindowApp and reads back what its shell
 * recorded: emitted events in one list, opened addresses in another. The link tests send commands
 * by name with JSON arguments and a calling window, while the typing tests call the functions
 * directly. The last test needs no window at all: it fills bare routers and compares them with a
 * table of names and run kinds.
 */
#include "window_test_support.h"

#include <app/setup.h>
#include <window/links_and_input.h>

namespace quillow::window::testing {
namespace {

TEST(TypingPulse, only_a_key_going_down_pulses_and_only_the_pet_window_hears_it) {
  WindowApp w;
  using platform::InputEvent;
  // Seven events go in, and key_down is both the first and the last, so exactly two pulses must
  // come out. The key_up in between shows that a release adds nothing.
  for (auto e : {InputEvent::key_down, InputEvent::key_up, InputEvent::button_down, InputEvent::button_up,
                 InputEvent::mouse_move, InputEvent::wheel, InputEvent::key_down})
    emit_typing_pulse(w.app(), e);
  auto events = w.shell().events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.target, "pet");
    EXPECT_EQ(e.name, "typing-pulse");
    // The pulse carries no payload, so a listener learns that a key went down but not which one.
    EXPECT_EQ(e.payload, nullptr);
  }
}

TEST(TypingPulse, a_listener_that_cannot_start_says_so_once_and_ends) {
  WindowApp w;
  // Has to be set before the listener function runs, since the listener is expected to fail while
  // connecting to its display.
  w.t.env.set("DISPLAY", "127.0.0.1:59999");  // nothing listens there
  ::testing::internal::CaptureStderr();
  // Called on the test's own thread: the lines below are reached only if the function returns, so
  // its ending is checked too.
  typing_listener_thread(std::weak_ptr<App>(w.t.app));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("global typing listener stopped: ")) << err;
  EXPECT_NE(err.find("X error"), std::string::npos) << err;
  // One line break means one message. A listener that kept retrying and reporting would fail here.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(w.shell().events().empty());
}

TEST(Links, only_web_addresses_open) {
  WindowApp w;
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c", true}, {"http://example.com", true},    {"http://", true},
      {"HTTPS://example.com", false},      {"mailto:a@b.c", false},         {"file:///etc/passwd", false},
      {"ftp://example.com", false},        {" https://example.com", false},
  };
  for (const auto& c : cases) {
    auto r = w.call("open_url", {{"url", c.url}}, "control-panel");
    EXPECT_EQ(r.has_value(), c.opens) << c.url;
    // The error may be read only after a refusal, as a successful result holds none.
    if (!c.opens) {
      EXPECT_EQ(r.error(), Json("only http(s) URLs can be opened")) << c.url;
    }
  }
  // The whole list is compared, so a refused address that still reached the shell would show up,
  // as would a changed or reordered one.
  EXPECT_EQ(w.shell().opened_urls(),
            (std::vector<std::string>{"https://example.com/a?b=c", "http://example.com", "http://"}));
}

TEST(Links, search_follows_the_preferred_engine_unless_one_is_named) {
  WindowApp w;
  // The query replaces %s in percent-encoded form: "a b" becomes "a%20b".
  w.set_preferences({{"searchEngine", "custom"}, {"customSearchUrl", "https://find.example/?q=%s"}});
  // An empty engine name falls back to the preference. The second call names an engine, and that
  // wins for the call although the custom one is still stored.
  ASSERT_TRUE(w.call("search_web", {{"query", "a b"}, {"engine", ""}}, "pet-menu"));
  ASSERT_TRUE(w.call("search_web", {{"query", "a b"}, {"engine", "duckduckgo"}}, "pet-menu"));
  EXPECT_EQ(w.shell().opened_urls(),
            (std::vector<std::string>{"https://find.example/?q=a%20b", "https://duckduckgo.com/?q=a%20b"}));
}

// Every command the page may send to the pet, its companions and the router's
// inline bodies is registered, with its run kind.
TEST(Commands, every_pet_window_command_is_registered_with_its_kind) {
  Router router;
  window::register_commands(router);
  // clang-format off
  const std::vector<std::pair<std::string, RunKind>> table = {
      {"open_url", RunKind::inline_body}, {"set_pet_menu_cursor_passthrough", RunKind::inline_body},
      {"set_pet_bubble_cursor_passthrough", RunKind::inline_body}, {"drag_pet_window", RunKind::inline_body},
      {"end_pet_drag", RunKind::inline_body}, {"save_pet_position", RunKind::inline_body},
      {"move_pet_window_origin", RunKind::inline_body}, {"plan_startup_entrance", RunKind::inline_body},
      {"raise_pet_bubble_if_open", RunKind::inline_body}, {"get_pet_visible", RunKind::inline_body},
      {"toggle_pet_visible", RunKind::inline_body}, {"get_pending_control_panel_navigation", RunKind::inline_body},
      {"load_default_package", RunKind::direct}, {"runtime_ready", RunKind::direct},
      {"refresh_current_pet", RunKind::direct}, {"select_pet", RunKind::direct},
      {"get_mouse_position", RunKind::direct}, {"begin_pet_drag", RunKind::direct},
      {"reset_pet_position", RunKind::task}, {"get_pet_window_geometry", RunKind::task},
      {"set_pet_window_size", RunKind::task}, {"reveal_pet_window", RunKind::direct},
      {"hide_pet_window", RunKind::direct}, {"set_cursor_passthrough", RunKind::task},
      {"set_pet_visible", RunKind::direct}, {"open_control_panel_window", RunKind::task},
      {"acknowledge_control_panel_navigation", RunKind::direct}, {"hide_control_panel_window", RunKind::direct},
      {"search_web", RunKind::direct}, {"show_scale_panel", RunKind::direct},
      {"hide_scale_panel", RunKind::direct}, {"enter_hide_seek", RunKind::direct},
      {"exit_hide_seek", RunKind::direct}, {"begin_hide_seek", RunKind::task},
      {"show_pet_menu", RunKind::task}, {"resize_pet_menu", RunKind::direct},
      {"reveal_pet_menu", RunKind::direct}, {"hide_pet_menu", RunKind::direct},
      {"play_pet_action", RunKind::task}, {"show_pet_bubble", RunKind::direct},
      {"get_pet_bubble_message", RunKind::direct}, {"fit_pet_bubble", RunKind::direct},
      {"hide_pet_bubble", RunKind::direct},
  };
  // clang-format on
  for (const auto& [name, kind] : table) {
    // Stops the test at a missing name, before its kind is asked for. Names registered but absent
    // from the table go unnoticed, so a new command needs its own row.
    ASSERT_TRUE(router.has(name)) << name;
    EXPECT_EQ(router.kind_of(name), kind) << name;
  }
  // A fresh router, so these names can come only from the application-wide registration. Just
  // their presence is checked, not their kind.
  Router full;
  quillow::register_commands(full);
  for (const char* name : {"request_pet_exit", "finish_pet_exit", "dismiss_dev_update_simulation"})
    EXPECT_TRUE(full.has(name)) << name;
}

}  // namespace
}  // namespace quillow::window::testing

/*
 * Drives whole screenshot sessions through the router, from start through the editor's ready
 * signal to a finish by copy, save, pin or cancel, and checks what the shell, the dialogs and the
 * session state recorded. A start opens a numbered session and stores its capture as pending; a
 * finish, a failure or the ready timeout closes it. Only one session can be open at a time, so
 * tests that start repeatedly must finish in between. The last two tests leave the router aside:
 * one kills a process in the middle of saving, the other checks the arithmetic that finds the
 * pet's centre.
 */
#include <screenshot/capture.h>
#include <screenshot/commands.h>
#include <screenshot/finish.h>
#include <screenshot/png_image.h>

#include <app_updater/app_updater.h>
#include <config/app_config.h>
#include <core/catalogs.h>
#include <core/router.h>
#include <store/migrations.h>
#include <store/preferences_write.h>
#include <support/scripted_dialogs.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quillow::screenshot {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// An app with the seven windows (less `missing`), a database and the
// screenshot commands; the pet sits on the first monitor.
struct Harness {
  TestApp t;
  Router router;
  // Shared with the app in build(), so a test can queue answers and read the requests after the
  // app has taken the dialogs over.
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();

  void build(const std::set<std::string>& missing) {
    // Must be set before the windows are created, because the names listed here are the ones whose
    // creation fails. That is also why the results of create_window are ignored below.
    t.shell.failing_windows = missing;
    for (const auto& record : config::window_records()) (void)t.shell.create_window(record);
    auto db = store::init_database(*t.app);
    ASSERT_TRUE(db);
    t.app->state().manage(*db);
    t.app->state().manage<FileDialogs>(dialogs);
    register_commands(router);
    if (!missing.contains("pet")) {
      // Puts the pet's centre at 100 + 360 / 2 = 280 on both axes, which tests that replace the
      // monitor list rely on.
      ASSERT_TRUE(t.shell.set_position("pet", {100, 100}));
      ASSERT_TRUE(t.shell.set_logical_size("pet", 360, 360));
    }
  }
  ScreenshotState& state() { return screenshot_state(*t.app); }

  CommandResult call(const std::string& name, Json args = Json::object(), const std::string& window = "screenshot") {
    // The callback shares ownership of the promise, so an answer that arrives after the timeout
    // below still has somewhere to go. A command that answered twice would make set_value throw.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    router.dispatch(*t.app, CommandCall{name, std::move(args), false, window,
                                        [answer](CommandResult r) { answer->set_value(std::move(r)); }});
    // A command that never answers becomes an ordinary error after 20 seconds instead of hanging
    // the run.
    if (future.wait_for(20s) != std::future_status::ready) return command_error("no answer");
    return future.get();
  }

  // Returns every line since the app was built, oldest first, and clears nothing. Tests with
  // several rounds therefore compare the last entry or a slice of the events.
  std::vector<std::string> spoken() const {
    std::vector<std::string> out;
    for (const auto& e : t.shell.events())
      if (e.name == "pet-speak") out.push_back(e.payload.get<std::string>());
    return out;
  }
  std::vector<testing::RecordingShell::Event> events_named(std::string_view name) const {
    std::vector<testing::RecordingShell::Event> out;
    for (const auto& e : t.shell.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Ends a session the test opened, so the runtime has no watchdog left.
  ~Harness() { state().close(); }
};

struct Flow : ::testing::Test, Harness {
  void SetUp() override { build({}); }
};

// Encodes a w by h picture of one colour; value() throws if the encoding fails, so a broken
// encoder stops the test at once.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, Rgba c) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b, c.a});
  return encode_png(image).value();
}

RgbaImage image_of(const ScreenshotPayload& payload) {
  return decode_png_image(decode_png_data_url(payload.image_data_url, "en").value()).value();
}

TEST_F(Flow, start_captures_the_monitor_under_the_pets_centre_for_the_editor_alone) {
  t.shell.monitor_list = {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                          {"right", {1920, -200, 1280, 720}, {1920, -200, 1280, 700}, 2.0}};
  t.shell.screen_color = {200, 10, 90, 255};
  // 360 x 360 from x = 1700: the window straddles both, its centre (1880) is on the left.
  struct Case {
    PhysicalPoint pet;
    std::size_t primary;
    std::size_t monitor;
  };
  // With the centre 180 to the right of the window's edge, 1700 gives 1880 (left monitor) and 1800
  // gives 1980 (right). In both, the primary is the other monitor, so it cannot be what decides.
  // At -5000 the centre lies on no monitor and the primary is used.
  for (const Case c : {Case{{1700, 100}, 1, 0}, Case{{1800, 100}, 0, 1}, Case{{-5000, -5000}, 1, 1}}) {
    t.shell.primary_index = c.primary;
    ASSERT_TRUE(t.shell.set_position("pet", c.pet));
    ASSERT_TRUE(call("start_screenshot", Json::object(), "pet-menu")) << c.pet.x;
    const Monitor& m = t.shell.monitor_list[c.monitor];
    EXPECT_EQ(t.shell.captured_areas().back().x, m.area.x);
    EXPECT_EQ(t.shell.captured_areas().back().width, m.area.width);

    auto pending = state().pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->scale_factor, m.scale_factor);
    auto image = image_of(*pending);
    EXPECT_EQ(image.width, m.area.width);
    EXPECT_EQ(image.height, m.area.height);
    // Red and blue differ (200 and 90), so swapped channels would show up here.
    EXPECT_EQ(image.pixels[0], 200);
    EXPECT_EQ(image.pixels[2], 90);

    auto editor = *t.shell.window("screenshot");
    EXPECT_FALSE(editor.visible);
    // The size is logical while the position stays physical: on the right monitor the editor is
    // 1280 / 2 = 640 wide, yet sits at x = 1920.
    EXPECT_DOUBLE_EQ(editor.width, m.area.width / m.scale_factor);
    EXPECT_EQ(editor.position.x, m.area.x);
    EXPECT_EQ(editor.position.y, m.area.y);
    auto sent = events_named("screenshot-payload");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().target, "screenshot");
    EXPECT_EQ(sent.back().payload, Json(*pending));
    EXPECT_EQ(state().phase(), SessionPhase::prepared);
    // Without this the next round's start would find a session open and capture nothing.
    ASSERT_TRUE(call("finish_screenshot", {{"input", {{"action", "cancel"}}}}));
  }
  // The menu goes before the screen is read; the pet stays in the picture.
  auto ops = t.shell.operations();
  EXPECT_NE(std::ranges::find(ops, "hide pet-menu"), ops.end());
  EXPECT_EQ(std::ranges::find(ops, "hide pet"), ops.end());
}

TEST_F(Flow, a_start_during_a_session_or_while_an_update_is_required_changes_nothing) {
  ASSERT_TRUE(call("start_screenshot"));
  ASSERT_TRUE(call("screenshot_ready"));
  // Succeeds without effect: the capture and payload counts below stay at one and the editor stays
  // visible.
  ASSERT_TRUE(call("start_screenshot"));
  EXPECT_EQ(t.shell.captured_areas().size(), 1u);
  EXPECT_EQ(events_named("screenshot-payload").size(), 1u);
  EXPECT_TRUE(t.shell.window("screenshot")->visible);
  ASSERT_TRUE(call("finish_screenshot", {{"input", {{"action", "cancel"}}}}));

  auto updater = t.app->state().manage(std::make_shared<app_updater::AppUpdater>("2.4.6", t.app->update_gate()));
  app_updater::AppUpdateState gated;
  gated.update_required = true;
  updater->store(gated);
  // Emptied so that the check below sees only what the refused start did.
  t.shell.clear_operations();
  auto refused = call("start_screenshot");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Quillow must be updated before you can use this feature.");
  EXPECT_FALSE(state().is_open());
  EXPECT_TRUE(t.shell.operations().empty());
  // This line comes from the cancel above; the refusal itself is returned but not spoken.
  EXPECT_EQ(spoken(), std::vector<std::string>{"Screenshot cancelled."});
}

TEST_F(Flow, a_failed_capture_is_spoken_and_ends_the_session) {
  // `missing` names windows that are not created, `refused` names shell operations that fail, and
  // `error` is both the returned and the spoken text. A refused capture and an absent monitor
  // share one message, while window errors pass through unchanged.
  struct Case {
    std::string what;
    std::set<std::string> missing;
    std::set<std::string> refused;
    bool no_monitor;
    std::string error;
  };
  const std::string capture_failed = "Could not start capture — check system permissions.";
  const std::vector<Case> cases = {
      {"menu cannot hide", {}, {"hide pet-menu"}, false, "refused"},
      {"no editor window", {"screenshot"}, {}, false, "screenshot window missing"},
      {"no pet window", {"pet"}, {}, false, "pet window missing"},
      {"capture refused", {}, {"capture screen"}, false, capture_failed},
      {"no monitor at all", {}, {}, true, capture_failed},
      {"editor cannot be sized", {}, {"size screenshot"}, false, "refused"},
      {"editor cannot be placed", {}, {"position screenshot"}, false, "refused"},
  };
  for (const auto& c : cases) {
    // Missing windows can only be chosen at build time, so each case gets an app of its own.
    Harness f;
    f.build(c.missing);
    f.t.shell.refused = c.refused;
    if (c.no_monitor) f.t.shell.monitor_list.clear();
    auto r = f.call("start_screenshot");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(f.state().is_open()) << c.what;
    EXPECT_FALSE(f.t.shell.window("screenshot") && f.t.shell.window("screenshot")->visible) << c.what;
    // Without a pet window nobody speaks.
    EXPECT_EQ(f.spoken(), c.missing.contains("pet") ? std::vector<std::string>{} : std::vector<std::string>{c.error})
        << c.what;
    // The next start captures again.
    f.t.shell.refused.clear();
    // Gives the case without monitors a screen again; the pet's centre at (280, 280) lies inside
    // its 640 x 480.
    f.t.shell.monitor_list = {{"screen-0", {0, 0, 640, 480}, {0, 0, 640, 480}, 1.0}};
    // Cases with a missing window are left out, since clearing the refusals does not create that
    // window.
    if (c.missing.empty()) {
      EXPECT_TRUE(f.call("start_screenshot")) << c.what;
      EXPECT_TRUE(f.state().is_open()) << c.what;
    }
  }
}

TEST_F(Flow, every_finish_ends_the_session_resets_the_editor_and_speaks_its_outcome) {
  const auto png = png_of(3, 2, {1, 2, 3, 255});
  const std::string url = png_data_url(png);
  const std::string not_png = "data:image/png;base64,aGVsbG8gd29ybGQ=";  // "hello world"
  const auto saved = t.dir.path() / "shot.png";
  using Answer = Result<std::optional<std::filesystem::path>>;
  struct Case {
    Json input;
    // The outer optional says whether a dialog is expected at all. Inside it, an error is a dialog
    // that failed, nullopt one closed without a choice, and a path the chosen file.
    std::optional<Answer> dialog;  // the save dialog's answer, when it opens
    // "*" stands for a failure whose text is not compared.
    std::string error;             // empty: success
    std::vector<std::string> said;
  };
  // The order of the save rows matters: the checks after the loop take the first dialog request
  // from the blank name and the second from the named file. The save without an image comes
  // earlier but fails before asking. Cancel ignores even an image that is not a PNG, the action
  // name is case-sensitive, and a dismissed save dialog counts as success with nothing said.
  const std::vector<Case> cases = {
      {{{"action", "cancel"}}, {}, "", {"Screenshot cancelled."}},
      {{{"action", "cancel"}, {"imageDataUrl", "data:image/jpeg;base64,AAAA"}}, {}, "", {"Screenshot cancelled."}},
      {{{"action", "copy"}, {"imageDataUrl", url}}, {}, "", {"Screenshot copied."}},
      {{{"action", "copy"}, {"imageDataUrl", "data:image/jpeg;base64,AAAA"}}, {}, "Invalid screenshot data.", {}},
      {{{"action", "copy"}, {"imageDataUrl", "data:image/png;base64,AA*A"}}, {}, "invalid Base64 data", {}},
      {{{"action", "Copy"}, {"imageDataUrl", url}}, {}, "Unknown screenshot action.", {}},
      {{{"action", "pin"}, {"imageDataUrl", nullptr}}, {}, "No screenshot image available.", {}},
      {{{"action", "save"}}, {}, "No screenshot image available.", {}},
      {{{"action", "pin"},
        {"imageDataUrl", url},
        {"selection", {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}}}},
       {},
       "",
       {}},
      {{{"action", "save"}, {"imageDataUrl", url}, {"fileName", "   "}}, Answer(std::nullopt), "", {}},
      {{{"action", "save"}, {"imageDataUrl", url}, {"fileName", "Quillow-20260101-120000.png"}}, Answer(saved), "", {}},
      {{{"action", "save"}, {"imageDataUrl", url}},
       Answer(std::unexpected(std::string("dialog broke"))),
       "dialog broke",
       {}},
      {{{"action", "save"}, {"imageDataUrl", url}}, Answer(t.dir.path() / "no" / "such" / "x.png"), "*", {}},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters to keep long data URLs out of the failure messages.
    const std::string what = c.input.dump().substr(0, 80);
    ASSERT_TRUE(call("start_screenshot")) << what;
    ASSERT_TRUE(call("screenshot_ready")) << what;
    // Taken after the start and the ready signal, so the slice read below holds only events sent
    // by the finish.
    const auto before = t.shell.events().size();
    if (c.dialog) dialogs->answers.push_back(*c.dialog);
    const auto asked = dialogs->asked.size();
    auto r = call("finish_screenshot", {{"input", c.input}});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << what << " " << (r ? "" : r.error().dump());
    } else {
      ASSERT_FALSE(r) << what;
      if (c.error != "*") {
        EXPECT_EQ(r.error(), c.error) << what;
      }
    }
    // Rows without a scripted answer must fail or succeed without opening a dialog.
    EXPECT_EQ(dialogs->asked.size(), asked + (c.dialog ? 1 : 0)) << what;
    EXPECT_FALSE(t.shell.window("screenshot")->visible) << what;
    EXPECT_FALSE(state().is_open()) << what;
    EXPECT_FALSE(state().pending()) << what;
    std::vector<std::string> said, resets;
    const auto events = t.shell.events();
    for (std::size_t i = before; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name == "pet-speak") said.push_back(e.payload.get<std::string>());
      if (e.name == "screenshot-reset") resets.push_back(e.target);
    }
    // A failure is said as it is returned.
    EXPECT_EQ(said, c.error.empty() ? c.said : std::vector<std::string>{r.error().get<std::string>()}) << what;
    // Exactly one reset, with target "*"; the ready timeout tested further down names the editor
    // instead.
    EXPECT_EQ(resets, std::vector<std::string>{"*"}) << what;
  }

  // Only one row copies successfully, so this is its 3 x 2 picture. The failed copies after it
  // left the clipboard alone, just as the later sessions left the pin in place.
  auto clip = t.shell.clipboard();
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 3u);
  EXPECT_EQ(clip->height, 2u);
  EXPECT_EQ(clip->pixels[0], 1);
  EXPECT_EQ(clip->pixels[2], 3);
  EXPECT_TRUE(t.shell.window("screenshot-pin")->visible);
  EXPECT_EQ(state().pinned()->image_data_url, url);
  // A blank name proposes the fallback; the dialog offers PNG only and no folder.
  ASSERT_GE(dialogs->asked.size(), 2u);
  EXPECT_EQ(dialogs->asked[0].default_name, "Quillow-screenshot.png");
  EXPECT_EQ(dialogs->asked[0].filter_name, "PNG");
  EXPECT_EQ(dialogs->asked[0].filter_extension, "png");
  EXPECT_FALSE(dialogs->asked[0].start_folder);
  EXPECT_EQ(dialogs->asked[1].default_name, "Quillow-20260101-120000.png");
  std::ifstream in(saved, std::ios::binary);
  // The file must match the encoded picture byte for byte, not merely decode to the same pixels.
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), png);
}

TEST_F(Flow, the_clipboard_refusing_or_an_unreadable_image_is_said) {
  for (bool refuse : {true, false}) {
    t.shell.refused = refuse ? std::set<std::string>{"set clipboard"} : std::set<std::string>{};
    ASSERT_TRUE(call("start_screenshot"));
    // The first round offers a valid one-pixel picture that the shell refuses. The second offers
    // valid Base64 that decodes to plain text, so it fails before the clipboard is set.
    const std::string url = refuse ? png_data_url(png_of(1, 1, {})) : "data:image/png;base64,aGVsbG8gd29ybGQ=";
    auto r = call("finish_screenshot", {{"input", {{"action", "copy"}, {"imageDataUrl", url}}}});
    ASSERT_FALSE(r);
    if (refuse) {
      EXPECT_EQ(r.error(), "refused");
    }
    // Lines from the earlier round are still in the list, so only the newest is compared.
    EXPECT_EQ(spoken().back(), r.error().get<std::string>());
    EXPECT_FALSE(state().is_open());
  }
  EXPECT_FALSE(t.shell.clipboard());
}

TEST_F(Flow, finish_input_of_the_wrong_shape_fails_before_anything_happens) {
  ASSERT_TRUE(call("start_screenshot"));
  struct Case {
    Json input;
    std::string names;
  };
  const std::vector<Case> cases = {
      {Json::object(), "missing field `action`, expected struct FinishScreenshotInput"},
      {{{"action", 3}}, "expected struct FinishScreenshotInput"},
      {{{"action", "pin"}, {"selection", {{"x", 1}, {"y", 2}, {"width", 3}}}},
       "missing field `height`, expected struct PixelRect"},
      {{{"action", "pin"}, {"selection", {{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}}},
       "expected struct PixelRect"},
      {{{"action", "save"}, {"fileName", 7}}, "expected struct FinishScreenshotInput"},
  };
  // All rows share one session, which works only because input that cannot be parsed does not end
  // it. The user's capture survives such a call.
  for (const auto& c : cases) {
    auto r = call("finish_screenshot", {{"input", c.input}});
    ASSERT_FALSE(r) << c.input.dump();
    // Only a part of the message is required, so wording around it may change.
    EXPECT_NE(r.error().get<std::string>().find(c.names), std::string::npos) << r.error().dump();
  }
  EXPECT_TRUE(state().is_open());
  EXPECT_TRUE(spoken().empty());
}

TEST_F(Flow, a_finish_whose_editor_cannot_hide_still_ends_the_session) {
  ASSERT_TRUE(call("start_screenshot"));
  t.shell.refused = {"hide screenshot"};
  auto r = call("finish_screenshot", {{"input", {{"action", "cancel"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  EXPECT_FALSE(state().is_open());
  EXPECT_FALSE(state().pending());
  // The hide failure is returned but not spoken, and the usual cancel line is left out as well.
  EXPECT_TRUE(spoken().empty());
  t.shell.refused.clear();
  EXPECT_TRUE(call("start_screenshot"));
  // A start inside an open session captures nothing, so a second capture proves the first session
  // was really closed.
  EXPECT_EQ(t.shell.captured_areas().size(), 2u);

  Harness no_editor;
  no_editor.build({"screenshot"});
  // Opened through the state because a start would fail without an editor window.
  ASSERT_TRUE(no_editor.state().try_open());
  r = no_editor.call("finish_screenshot", {{"input", {{"action", "cancel"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "screenshot window missing");
  EXPECT_FALSE(no_editor.state().is_open());
}

TEST_F(Flow, a_capture_begun_while_a_save_dialog_is_open_keeps_its_image) {
  ASSERT_TRUE(call("start_screenshot"));
  const auto first = state().current();
  // Runs while the finish is still waiting for the dialog. The new start can succeed only if the
  // finish has closed its own session before asking for a file.
  dialogs->while_open = [this] { ASSERT_TRUE(start_screenshot_flow(*t.app)); };
  ASSERT_TRUE(
      call("finish_screenshot", {{"input", {{"action", "save"}, {"imageDataUrl", png_data_url(png_of(1, 1, {}))}}}}));
  EXPECT_EQ(state().current(), first + 1);
  EXPECT_TRUE(state().is_open());
  EXPECT_TRUE(state().has_pending(first + 1));
  // Once the dialog returns, the finish must notice the newer session and skip its usual reset,
  // which would otherwise reach an editor that now holds the new capture.
  EXPECT_TRUE(events_named("screenshot-reset").empty());
}

TEST_F(Flow, a_pin_takes_the_scale_of_its_own_sessions_capture) {
  t.shell.monitor_list = {{"hi", {0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 2.0}};
  ASSERT_TRUE(call("start_screenshot"));
  ASSERT_TRUE(
      call("finish_screenshot", {{"input",
                                  {{"action", "pin"},
                                   {"imageDataUrl", png_data_url(png_of(1, 1, {}))},
                                   {"selection", {{"x", 200}, {"y", 100}, {"width", 1600}, {"height", 1000}}}}}}));
  auto pin = *t.shell.window("screenshot-pin");
  // The selection is in physical pixels and the monitor's scale is 2, so 1600 x 1000 becomes 800 x
  // 500. The finish has to pick up that scale from the pending capture before dropping it.
  EXPECT_DOUBLE_EQ(pin.width, 800);
  EXPECT_DOUBLE_EQ(pin.height, 500);
  EXPECT_EQ(state().pinned()->scale_factor, 2);
  // A second finish (no session) pins at scale 1.
  ASSERT_TRUE(
      call("finish_screenshot", {{"input", {{"action", "pin"}, {"imageDataUrl", png_data_url(png_of(1, 1, {}))}}}}));
  EXPECT_EQ(state().pinned()->scale_factor, 1);
}

TEST_F(Flow, an_editor_that_never_shows_its_capture_gives_the_session_up) {
  // Has to be set before the start whose wait it limits.
  state().ready_timeout = 50ms;
  ASSERT_TRUE(call("start_screenshot"));
  // Polls for up to two seconds and stops at the first spoken line. The checks below follow at
  // once, so the timeout has to close the session and send the reset before it speaks, or they
  // would race with it.
  for (int i = 0; i < 200 && spoken().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(state().is_open());
  EXPECT_FALSE(state().pending());
  ASSERT_FALSE(events_named("screenshot-reset").empty());
  EXPECT_EQ(events_named("screenshot-reset").back().target, "screenshot");
  EXPECT_EQ(spoken(), std::vector<std::string>{"Could not start capture — check system permissions."});

  // Shown in time, the session stays open past the limit.
  ASSERT_TRUE(call("start_screenshot"));
  ASSERT_TRUE(call("screenshot_ready"));
  // Three times the limit, enough for a timeout that was still armed to fire.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(state().is_open());
}

TEST_F(Flow, an_editor_reloading_after_its_capture_was_lost_ends_the_session) {
  ASSERT_TRUE(call("start_screenshot"));
  auto payload = call("get_screenshot_payload");
  ASSERT_TRUE(payload);
  EXPECT_TRUE(payload->is_object());
  EXPECT_TRUE(state().is_open());  // a reload with its capture carries on
  (void)state().take_pending(state().current());
  // With the session open but its capture taken away, the editor has nothing left to show. The
  // fetch still succeeds, answers null and closes the session, so a later start is not blocked.
  payload = call("get_screenshot_payload");
  ASSERT_TRUE(payload);
  EXPECT_TRUE(payload->is_null());
  EXPECT_FALSE(state().is_open());
}

TEST_F(Flow, texts_come_from_the_users_language) {
  auto db = t.app->state().try_get<store::Database>();
  ASSERT_TRUE(store::save_preferences(*db, {{"locale", "de-DE"}}));
  // The stored "de-DE" is reduced to the catalog's plain "de".
  EXPECT_EQ(preferred_catalog_locale(*t.app), "de");
  ASSERT_TRUE(call("start_screenshot"));
  ASSERT_TRUE(
      call("finish_screenshot", {{"input", {{"action", "save"}, {"imageDataUrl", png_data_url(png_of(1, 1, {}))}}}}));
  // The save above already ended the session; a cancel without one still succeeds and speaks.
  ASSERT_TRUE(call("finish_screenshot", {{"input", {{"action", "cancel"}}}}));
  EXPECT_EQ(dialogs->asked.back().default_name, desktop_i18n::catalog_text("de", "screenshot_file_fallback"));
  EXPECT_EQ(spoken(), std::vector<std::string>{desktop_i18n::catalog_text("de", "toast_screenshot_cancelled")});
  // The comparisons above read the same catalog as the code does, so they would also pass if
  // German fell back to English. This one would not.
  EXPECT_NE(spoken().front(), "Screenshot cancelled.");
}

// Always answers with the same file.
struct FixedDialog final : FileDialogs {
  std::filesystem::path path;
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest&) override { return path; }
};

TEST(ScreenshotSave, a_save_killed_at_any_moment_leaves_a_whole_picture) {
  TestApp t;
  // The child process below saves in an endless loop, so a finite list of scripted answers would
  // not do.
  auto dialog = std::make_shared<FixedDialog>();
  dialog->path = t.dir.path() / "shot.png";
  t.app->state().manage<FileDialogs>(dialog);
  const auto small = png_of(4, 4, {1, 2, 3, 255});
  auto large = png_of(400, 300, {9, 8, 7, 255});
  large.resize(large.size() + 3'000'000, 0);  // long enough to be caught mid-write
  // Puts a whole picture in place first, so a child killed before completing any save still leaves
  // something valid to read.
  ASSERT_TRUE(save_screenshot_file(*t.app, small, "shot.png"));
  // A fixed seed repeats the same delays on each run, though not the same moments within a save.
  std::mt19937 random(4242);
  for (int trial = 0; trial < 30; ++trial) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Starts with the large picture and alternates, so each save changes the content. The loop
      // has no exit, which keeps the child from ever returning into the test runner.
      for (int i = 0;; ++i) (void)save_screenshot_file(*t.app, i % 2 ? small : large, "shot.png");
    }
    // Waits between 0 and 29,999 microseconds, spreading the kills over different stages of a
    // save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    // SIGKILL cannot be caught, so the child gets no chance to tidy up or finish writing.
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the file is read, or it could still be changing it; waiting
    // also reaps the process.
    waitpid(child, &status, 0);
    std::ifstream in(dialog->path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    // Either picture will do, depending on which save completed last. Overwriting the file in
    // place could leave a shortened one, which matches neither.
    EXPECT_TRUE(bytes == small || bytes == large) << "trial " << trial << ": " << bytes.size() << " bytes";
  }
}

TEST(ScreenshotProbe, centre_rounds_half_away_from_zero_and_saturates) {
  EXPECT_EQ(probe_point({0, 0}, {3, 5}).x, 2);
  EXPECT_EQ(probe_point({0, 0}, {3, 5}).y, 3);
  // The sum is rounded, not the half size: -3 + 1.5 = -1.5 gives -2, whereas rounding 1.5 to 2
  // first would give -1.
  EXPECT_EQ(probe_point({-3, -5}, {3, 5}).x, -2);  // -1.5
  // Half the width is 2,000,000,000, which added to INT32_MAX no longer fits 32 bits; the result
  // is held at the limit instead of wrapping to a negative coordinate.
  EXPECT_EQ(probe_point({INT32_MAX, 0}, {4000000000u, 0}).x, INT32_MAX);
}

}  // namespace
}  // namespace quillow::screenshot

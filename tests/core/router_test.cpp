/*
 * Checks the path of a command from the text of its arguments to its answer. The fixture registers
 * small commands and sends calls through the router; a body reads its arguments from the
 * Invocation with QUILLOW_TRY, and its value or first error reaches the callback of the call.
 * Separate tests cover QUILLOW_TRY on plain Result functions, and read_call_arguments, which
 * checks the argument text for depth, surrogates and repeated members.
 */
#include <core/router.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillow {
namespace {

// What one call led to: handled is what route returned, and answer stays empty unless the callback
// ran, so an unknown name and a command that failed can be told apart.
struct Routed {
  bool handled;
  std::optional<CommandResult> answer;
};

// gtest builds a new fixture for each test, so a command that one test adds to the router is
// unknown to the others.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router.add("select_pet", RunKind::direct, [](Invocation& inv) -> CommandResult {
      // With two arguments QUILLOW_TRY declares the named variable and gives it the value; on an
      // error it returns that error from the lambda, and the lines below do not run.
      QUILLOW_TRY(pet, inv.args.string("petId"));
      return Json{{"petId", pet}};
    });
    router.add("teach_action", RunKind::direct, [](Invocation& inv) -> CommandResult {
      QUILLOW_TRY(pet, inv.args.string("petId"));
      // An optional argument that is absent and one given as null both come out empty, and the
      // answer shows them as null. petId above has to be there.
      QUILLOW_TRY(mode, inv.args.optional_string("mode"));
      QUILLOW_TRY(force, inv.args.optional_bool("forceNew"));
      return Json{{"mode", mode ? Json(*mode) : Json()}, {"forceNew", force ? Json(*force) : Json()}};
    });
    router.add("resize_pet_menu", RunKind::direct, [](Invocation& inv) -> CommandResult {
      QUILLOW_TRY(count, inv.args.u32("actionCount"));
      return count;
    });
    router.add("play_pet_action", RunKind::direct, [](Invocation& inv) -> CommandResult {
      // The order of these reads is part of the result: with no arguments at all, the error names
      // clipKey. The revision is read only for its check, as its value is not used.
      QUILLOW_TRY(clip, inv.args.string("clipKey"));
      QUILLOW_TRY(pet, inv.args.string("petId"));
      QUILLOW_TRY(rev, inv.args.u64("selectionRevision"));
      (void)rev;
      return nullptr;
    });
    router.add("set_title_here", RunKind::direct, [](Invocation& inv) -> CommandResult {
      QUILLOW_TRY(label, inv.calling_window());
      return label;
    });
    router.add("throws_inside", RunKind::direct,
               [](Invocation&) -> CommandResult { throw std::runtime_error("body threw"); });
  }

  // Routes one call and returns what came of it. The callback writes to the local r by reference,
  // so this suits direct commands only, which answer before route returns; a task command could
  // answer when r is already gone. Passing nullopt as window makes a call that comes from no
  // window.
  Routed call(std::string name, Json args, bool raw = false, std::optional<std::string> window = "pet") {
    Routed r{false, std::nullopt};
    CommandCall c{std::move(name), std::move(args), raw, std::move(window),
                  [&r](CommandResult result) { r.answer = std::move(result); }};
    r.handled = router.route(*t.app, c);
    return r;
  }

  std::string error_of(const Routed& r) {
    EXPECT_TRUE(r.answer.has_value());
    EXPECT_FALSE(r.answer->has_value());
    // The error is JSON, and get throws if it is not a string, which gtest reports as a failure of
    // the test.
    return r.answer->error().get<std::string>();
  }

  testing::TestApp t;
  Router router;
};

TEST_F(RouterTest, names_match_exactly) {
  // Near misses of select_pet: other letter case, a blank or newline at the end, another
  // separator, a letter short, and no name. For these, route returns false and leaves the callback
  // alone, so answering is left to its caller.
  for (const char* name : {"Select_Pet", "select_pet ", "select-pet", "select_pe", "", "select_pet\n"}) {
    auto r = call(name, Json::object());
    EXPECT_FALSE(r.handled) << name;
    EXPECT_FALSE(r.answer) << name;
  }
  EXPECT_EQ(command_not_found("Select_Pet"), "Command Select_Pet not found");
}

TEST_F(RouterTest, unknown_name_through_dispatch_is_answered_not_found) {
  std::optional<CommandResult> answer;
  // Unlike route, dispatch answers an unknown name itself, and does so before it returns, as
  // answer is read right after.
  router.dispatch(
      *t.app, CommandCall{"Select_Pet", Json::object(), false, "pet", [&](CommandResult r) { answer = std::move(r); }});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "Command Select_Pet not found");
}

TEST_F(RouterTest, argument_errors) {
  struct Case {
    const char* command;
    Json args;
    bool raw;
    std::string error;
  };
  // An array has no keys, so it fails like an empty object, while a raw payload gets a message of
  // its own. For a u32, -1 and 4294967296, one more than the largest, are integers out of range
  // and give `invalid value`; 2.5 is no integer and gives `invalid type`.
  const std::vector<Case> cases = {
      {"select_pet", Json::object(), false,
       "invalid args `petId` for command `select_pet`: command select_pet missing required key petId"},
      {"select_pet", Json::array(), false,
       "invalid args `petId` for command `select_pet`: command select_pet missing required key petId"},
      {"select_pet",
       {{"petId", 5}},
       false,
       "invalid args `petId` for command `select_pet`: invalid type: integer `5`, expected a string"},
      {"select_pet",
       {{"petId", nullptr}},
       false,
       "invalid args `petId` for command `select_pet`: invalid type: null, expected a value"},
      {"select_pet", Json::object(), true,
       "invalid args `petId` for command `select_pet`: command select_pet expected a value for key petId but the "
       "IPC call used a bytes payload"},
      {"resize_pet_menu",
       {{"actionCount", -1}},
       false,
       "invalid args `actionCount` for command `resize_pet_menu`: invalid value: integer `-1`, expected u32"},
      {"resize_pet_menu",
       {{"actionCount", 2.5}},
       false,
       "invalid args `actionCount` for command `resize_pet_menu`: invalid type: floating point `2.5`, expected u32"},
      {"resize_pet_menu",
       {{"actionCount", 4294967296}},
       false,
       "invalid args `actionCount` for command `resize_pet_menu`: invalid value: integer `4294967296`, expected u32"},
      // The first argument in reading order decides.
      {"play_pet_action", Json::object(), false,
       "invalid args `clipKey` for command `play_pet_action`: command play_pet_action missing required key clipKey"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args, c.raw);
    // A bad argument still counts as handled: the name was found, and the error travels in the
    // answer.
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(error_of(r), c.error) << c.command << " " << c.args.dump();
  }
}

TEST_F(RouterTest, accepted_arguments) {
  // 4294967295 is the largest u32, the last number accepted before the 4294967296 refused above.
  auto max = call("resize_pet_menu", {{"actionCount", 4294967295u}});
  EXPECT_EQ(max.answer->value(), 4294967295u);
  // A member the command does not read is ignored, not refused.
  auto extra = call("select_pet", {{"petId", "a"}, {"unused", true}});
  EXPECT_EQ(extra.answer->value()["petId"], "a");
  for (const Json& args : {Json{{"petId", "p"}}, Json{{"petId", "p"}, {"mode", nullptr}, {"forceNew", nullptr}}}) {
    auto r = call("teach_action", args);
    EXPECT_TRUE(r.answer->value()["mode"].is_null());
    EXPECT_TRUE(r.answer->value()["forceNew"].is_null());
  }
}

TEST_F(RouterTest, calling_window_is_required_where_a_command_acts_on_it) {
  EXPECT_EQ(call("set_title_here", Json::object()).answer->value(), "pet");
  // Only a body that asks for calling_window fails without one, and the error is then its answer.
  EXPECT_EQ(error_of(call("set_title_here", Json::object(), false, std::nullopt)),
            "current webview is not a WebviewWindow");
}

TEST_F(RouterTest, exceptions_do_not_cross_the_boundary) {
  // The thrown runtime_error is caught on the way, and its what() text becomes the error of an
  // ordinary answer.
  EXPECT_EQ(error_of(call("throws_inside", Json::object())), "body threw");
}

TEST_F(RouterTest, task_commands_return_before_their_body_and_answer_once_each) {
  std::promise<void> release;
  // Shared, because both bodies wait on the same release, each through the copy held by the
  // command.
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  router.add("refresh_pet_library", RunKind::task, [gate, &ran](Invocation&) -> CommandResult {
    gate.wait();
    // The atomic increment gives every run its own number, 1 or 2, so the answers differ whichever
    // body gets there first.
    return ++ran;
  });
  std::promise<CommandResult> first, second;
  CommandCall a{"refresh_pet_library", Json::object(), false, "control-panel",
                [&](CommandResult r) { first.set_value(std::move(r)); }};
  CommandCall b{"refresh_pet_library", Json::object(), false, "control-panel",
                [&](CommandResult r) { second.set_value(std::move(r)); }};
  EXPECT_TRUE(router.route(*t.app, a));
  EXPECT_TRUE(router.route(*t.app, b));
  // Both route calls are back while the gate is still shut, so neither waited for its body. Had
  // the command run directly, the first route would have blocked before the release below.
  EXPECT_EQ(ran.load(), 0);
  release.set_value();
  auto ra = first.get_future().get();
  auto rb = second.get_future().get();
  EXPECT_NE(ra->get<int>(), rb->get<int>());
  EXPECT_EQ(ran.load(), 2);
}

// The one unwrapping macro: both forms return the first error, converted to
// the caller's error type, and run nothing after it.
Result<int> number(bool ok) {
  if (!ok) return std::unexpected(std::string("no number"));
  return 7;
}
// A Result<> has no value to hand over, only success or an error, so it goes with the one-argument
// form of QUILLOW_TRY, and number with the form that declares a variable.
Result<> step(bool ok) {
  if (!ok) return std::unexpected(std::string("step failed"));
  return {};
}

TEST(Try, returns_the_first_error_in_the_callers_error_type) {
  int reached = 0;
  // reached goes up after each unwrapping that succeeds, so it tells how far the body came before
  // it returned.
  auto command = [&](bool first, bool second, bool value) -> CommandResult {
    // Used without braces between if and else, the macro has to expand to a single statement;
    // otherwise the else would have no if to belong to.
    if (first) QUILLOW_TRY(step(true));
    else QUILLOW_TRY(step(false));
    ++reached;
    QUILLOW_TRY(step(second));
    ++reached;
    QUILLOW_TRY(n, number(value));
    ++reached;
    return n * 6;
  };
  // With all three true, n is 7, the answer 7 * 6 = 42 and reached 3. With second false, the first
  // step passes, the next one returns, and reached stays at 1. The errors start as std::string and
  // arrive as Json.
  const struct {
    bool first, second, value;
    CommandResult answer;
    int reached;
  } cases[] = {
      {true, true, true, 42, 3},
      {false, true, true, std::unexpected(Json("step failed")), 0},
      {true, false, true, std::unexpected(Json("step failed")), 1},
      {true, true, false, std::unexpected(Json("no number")), 2},
  };
  for (const auto& c : cases) {
    reached = 0;
    EXPECT_EQ(command(c.first, c.second, c.value), c.answer) << c.reached;
    EXPECT_EQ(reached, c.reached);
  }
  // Here the caller's error type is std::string as well, so the error passes through unchanged.
  auto step_of_steps = [](bool ok) -> Result<> {
    QUILLOW_TRY(step(ok));
    return {};
  };
  EXPECT_EQ(step_of_steps(false), Result<>(std::unexpected(std::string("step failed"))));
}

TEST(CallArguments, deep_nesting_and_lone_surrogates_are_refused_before_parsing) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // none: accepted
    bool raw = false;
  };
  // Never closed, so it is not valid JSON either; the answer must still be the depth error, not a
  // raw payload.
  const std::string deep(50000, '[');
  const Case cases[] = {
      {deep, "invalid args for command `client_trace_log`: the arguments are nested deeper than 256 levels"},
      {std::string(257, '[') + std::string(257, ']'),
       "invalid args for command `client_trace_log`: the arguments are nested deeper than 256 levels"},
      {"{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}", std::nullopt},
      // Brackets inside strings, escaped quotes included, do not count.
      {"{\"line\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", std::nullopt},
      {R"({"line":"\ud800"})",
       "invalid args for command `client_trace_log`: a text holds a lone surrogate, which is not a valid string"},
      {R"({"line":"x\udc00y"})",
       "invalid args for command `client_trace_log`: a text holds a lone surrogate, which is not a valid string"},
      {R"({"line":"\ud83d\ude00"})", std::nullopt},
      {"not json", std::nullopt, true},
      {"[1" + std::string(400, '0') + "]", std::nullopt, true},  // a number out of range
      // A member given twice is lost once parsed: refused here, at any depth.
      {R"({"tasks":[{"id":"a","title":"x","id":"b"}]})",
       "invalid args for command `client_trace_log`: duplicate field `id`"},
      {R"({"line":"a","line":"b"})", "invalid args for command `client_trace_log`: duplicate field `line`"},
      {R"({"a":{"k":1},"b":{"k":2}})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Shows just the start of the text in a failure, as one of them is 50,000 characters long.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto read = read_call_arguments("client_trace_log", c.text);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->raw_payload, c.raw);
    }
  }
}

}  // namespace
}  // namespace quillow

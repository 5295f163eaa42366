/*
 * Decides which texts count as action keys and turns accepted text into an ActionKey. The two
 * static tests split the valid keys into built-in and custom with no overlap. parse trims and
 * takes either kind; exact goes through parse, then compares the result with its input.
 */
#include <store/action_key.h>

#include <core/text.h>

#include <algorithm>
#include <array>

namespace quillow::store {

namespace {

constexpr std::array<std::string_view, 10> kBuiltinKeys = {"tease",       "typing",      "scratch",    "sit_idle",
                                                           "lick_paw",    "hide_seek",   "sleep_loop", "look_around",
                                                           "tongue_boop", "happy_squint"};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

bool ActionKey::builtin_text(std::string_view key) {
  return std::find(kBuiltinKeys.begin(), kBuiltinKeys.end(), key) != kBuiltinKeys.end();
}

// The size counts the first letter too, so 64 characters pass and 65 fail. "typing" has only
// allowed characters but gives false here, because it is built in.
bool ActionKey::custom_text(std::string_view key) {
  if (key.empty() || key.size() > 64 || !is_lower(key.front())) return false;
  const bool allowed =
      std::all_of(key.begin(), key.end(), [](char c) { return is_lower(c) || (c >= '0' && c <= '9') || c == '_'; });
  return allowed && !builtin_text(key);
}

Result<ActionKey> ActionKey::parse(std::string_view text) {
  const auto trimmed = trim(text);
  if (!builtin_text(trimmed) && !custom_text(trimmed)) {
    return std::unexpected("Invalid action key: " + std::string(trimmed));
  }
  return ActionKey(std::string(trimmed));
}

Result<ActionKey> ActionKey::exact(std::string_view text) {
  auto key = parse(text);
  // " typing" parses to "typing", which differs from the text, so the padding is refused.
  if (!key || key->str() != text) return std::unexpected("Invalid action key: " + std::string(text));
  return key;
}

}  // namespace quillow::store

#pragma once

#include <core/result.h>

#include <string>
#include <string_view>

namespace quillow::store {

// An action key in its canonical form: one of the ten built-in keys, or a
// custom key (a lower-case ASCII letter, then up to 63 lower-case letters,
// digits or "_"). Only `parse` makes one, so every row, folder and state
// that takes an ActionKey uses its text as it is.
class ActionKey final {
 public:
  // Trims white space, then checks. Else "Invalid action key: " and the
  // trimmed text.
  static Result<ActionKey> parse(std::string_view text);
  // Only text that is a key as it stands, untrimmed: stored names, or an
  // argument whose padding counts as wrong. Else "Invalid action key: " and
  // the text.
  static Result<ActionKey> exact(std::string_view text);

  // The tests on text already trimmed.
  static bool builtin_text(std::string_view key);  // the ten built-in keys
  static bool custom_text(std::string_view key);   // valid and not built in

  const std::string& str() const { return text_; }
  bool builtin() const { return builtin_text(text_); }
  bool custom() const { return !builtin(); }
  bool operator==(const ActionKey&) const = default;

 private:
  explicit ActionKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quillow::store

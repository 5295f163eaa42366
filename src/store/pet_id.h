#pragma once

#include <core/result.h>

#include <string>
#include <string_view>

namespace quillow::store {

// A pet id in its canonical form: 36 characters, lower-case hex digits in
// groups 8-4-4-4-12. Only `parse` makes one, so every row, query and folder
// that takes a PetId sees the canonical text.
class PetId final {
 public:
  // Accepts a UUID in any of its four standard text forms (32 digits,
  // hyphenated, braced, "urn:uuid:"), either case, after trimming white
  // space. Else "Invalid pet id: " and the trimmed text.
  static Result<PetId> parse(std::string_view text);

  const std::string& str() const { return text_; }
  bool operator==(const PetId&) const = default;

 private:
  explicit PetId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The canonical text of `text`, or "Invalid pet id: " and the trimmed text.
Result<std::string> normalize_pet_id(std::string_view text);

// The id check of commands that name a pet: the canonical id, "No pet is
// selected" when nothing is left, or "Unknown pet id: " and the trimmed
// text when it is no UUID.
Result<std::string> require_pet_id(std::string_view text);

}  // namespace quillow::store

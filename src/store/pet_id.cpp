/*
 * Reduces the accepted UUID spellings to 32 bare lower-case digits and rebuilds the hyphenated
 * text from them, so two spellings of one id compare equal. Both string helpers go through
 * PetId::parse and differ in their error texts and in the check for blank input.
 */
#include <store/pet_id.h>

#include <core/text.h>

#include <cctype>

namespace quillow::store {

namespace {

// The 32 hex digits of a UUID text form, lower-cased, or empty.
std::string uuid_digits(std::string_view text) {
  // The prefix must be in lower case, and either 32 digits or the hyphenated form may follow it.
  // Braces come off only around 36 characters.
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return {};
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Hyphen offsets of 8-4-4-4-12: 8, then 8 + 1 + 4 = 13, 18 and 23.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return {};
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digits;
}

}  // namespace

Result<PetId> PetId::parse(std::string_view text) {
  auto trimmed = trim(text);
  auto digits = uuid_digits(trimmed);
  if (digits.empty()) return std::unexpected("Invalid pet id: " + std::string(trimmed));
  return PetId(digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
               digits.substr(16, 4) + "-" + digits.substr(20));
}

Result<std::string> normalize_pet_id(std::string_view text) {
  auto id = PetId::parse(text);
  if (!id) return std::unexpected(id.error());
  return id->str();
}

Result<std::string> require_pet_id(std::string_view text) {
  auto trimmed = trim(text);
  if (trimmed.empty()) return std::unexpected(std::string("No pet is selected"));
  auto id = PetId::parse(trimmed);
  if (!id) return std::unexpected("Unknown pet id: " + std::string(trimmed));
  return id->str();
}

}  // namespace quillow::store

#pragma once

#include <core/json.h>

#include <array>
#include <string>
#include <string_view>

namespace quillow::desktop_i18n {

inline constexpr std::array<std::string_view, 9> kLanguages = {"en", "zh", "ja", "ko", "es", "pt", "de", "fr", "it"};

// The part before the first "-" or "_", ASCII lower-cased, when it is one of
// the nine languages; "en" otherwise.
std::string_view normalize_locale(std::string_view locale);

// The built-in catalog of the locale's language, parsed on first use.
const Json& catalog_for_locale(std::string_view locale);

// The key's text in the locale, else in English, else the key itself.
std::string catalog_text(std::string_view locale, std::string_view key);

// The built-in catalog texts, by language code (generated at build time).
std::string_view builtin_catalog_source(std::string_view language);

}  // namespace quillow::desktop_i18n

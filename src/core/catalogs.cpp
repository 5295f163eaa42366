/*
 * Looks up interface texts by locale and key. A locale is reduced to a supported language, whose
 * catalog is parsed on first use and then shared by all threads.
 */
#include <core/catalogs.h>

#include <core/ascii.h>

#include <mutex>
#include <stdexcept>

namespace quillow::desktop_i18n {

std::string_view normalize_locale(std::string_view locale) {
  auto cut = locale.find_first_of("-_");
  // With no separator, cut is npos and the whole text is taken. "EN_us" becomes "EN", then matches
  // as "en".
  std::string_view head = locale.substr(0, cut);
  if (head.empty()) return "en";
  const std::string lower = ascii_lower(head);
  for (std::string_view language : kLanguages) {
    if (lower == language) return language;
  }
  return "en";
}

namespace {

struct Cell {
  std::once_flag once;
  Json catalog;
};

Cell& cell(std::size_t index) {
  static std::array<Cell, kLanguages.size()> cells;
  return cells[index];
}

}  // namespace

const Json& catalog_for_locale(std::string_view locale) {
  std::string_view language = normalize_locale(locale);
  std::size_t index = 0;
  while (kLanguages[index] != language) ++index;
  Cell& c = cell(index);
  // If the parse throws, the flag stays unset and the next call tries again.
  std::call_once(c.once, [&] {
    // With exceptions off, bad text gives a discarded value, which the object check below also
    // catches.
    Json parsed = Json::parse(builtin_catalog_source(language), nullptr, false);
    if (!parsed.is_object()) {
      // A catalog that does not parse is a defect of the build.
      throw std::logic_error("valid bundled locale messages: " + std::string(language));
    }
    c.catalog = std::move(parsed);
  });
  return c.catalog;
}

std::string catalog_text(std::string_view locale, std::string_view key) {
  auto lookup = [&](const Json& catalog) -> const Json* {
    auto it = catalog.find(key);
    // A value that is not a string counts as missing, so the lookup goes on to English and then to
    // the key itself.
    if (it == catalog.end() || !it->is_string()) return nullptr;
    return &*it;
  };
  if (const Json* v = lookup(catalog_for_locale(locale))) return v->get<std::string>();
  if (const Json* v = lookup(catalog_for_locale("en"))) return v->get<std::string>();
  return std::string(key);
}

}  // namespace quillow::desktop_i18n

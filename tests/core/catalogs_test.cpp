/*
 * Checks the translated text catalogs from locale name to displayed text. Locale tags are first
 * reduced to a supported language, with English as the fallback. The catalogs are then compared
 * key by key with the English one, sample texts are looked up through the whole path, and threads
 * ask for one catalog at the same time.
 */
#include <core/catalogs.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillow::desktop_i18n {
namespace {

// The part before a hyphen or underscore must be a supported code as a whole, in either case. So
// EN-us gives en, while deu is not cut down to de. Blanks are not trimmed: " de" and "de " both
// fall back to en, as does an empty first part in "-de".
TEST(Catalogs, normalize_locale_cases) {
  struct Case {
    std::string_view in, out;
  };
  for (const auto& c : std::vector<Case>{{"zh-CN", "zh"},
                                         {"zh_TW", "zh"},
                                         {"ZH", "zh"},
                                         {"Zh-Hant", "zh"},
                                         {"pt-BR", "pt"},
                                         {"EN-us", "en"},
                                         {"it", "it"},
                                         {"de-CH", "de"},
                                         {"sv-SE", "en"},
                                         {"deu", "en"},
                                         {"english", "en"},
                                         {"", "en"},
                                         {"-de", "en"},
                                         {" de", "en"},
                                         {"de ", "en"}}) {
    EXPECT_EQ(normalize_locale(c.in), c.out) << "'" << c.in << "'";
  }
}

TEST(Catalogs, every_language_parses_with_the_same_keys) {
  const Json& en = catalog_for_locale("en");
  ASSERT_TRUE(en.is_object());
  ASSERT_FALSE(en.empty());
  for (std::string_view language : kLanguages) {
    const Json& catalog = catalog_for_locale(language);
    ASSERT_TRUE(catalog.is_object()) << language;
    // Equal sizes plus every English key found below mean the key sets are identical; the lookup
    // alone would miss an extra key.
    EXPECT_EQ(catalog.size(), en.size()) << language;
    for (const auto& [key, value] : en.items()) {
      auto it = catalog.find(key);
      // Must stop here when the key is missing, because the iterator is dereferenced on the next
      // line.
      ASSERT_NE(it, catalog.end()) << language << " lacks " << key;
      EXPECT_TRUE(it->is_string() && !it->get<std::string>().empty()) << language << " " << key;
    }
  }
}

// Raw locale tags go in, so de-CH has to reach the German catalog, and the unsupported sv and the
// empty locale must give English text.
TEST(Catalogs, native_texts_in_every_language) {
  struct Case {
    std::string_view locale, key, text;
  };
  for (const auto& c : std::vector<Case>{
           {"de-CH", "menu_control_panel", "Bedienfeld"},
           {"de", "tray_hide_pet", "Haustier ausblenden"},
           {"de", "tray_reset_position", "Position zurücksetzen"},
           {"de", "tray_quit", "Beenden"},
           {"ja", "menu_control_panel", "コントロールパネル"},
           {"ja", "tray_hide_pet", "ペットを隠す"},
           {"ja", "tray_reset_position", "位置をリセット"},
           {"ja", "tray_quit", "終了"},
           {"zh", "screenshot_file_fallback", "羽枕截图.png"},
           {"ko", "tray_show_pet", "반려동물 표시"},
           {"fr", "tray_show_pet", "Afficher l'animal"},
           {"sv", "tray_quit", "Quit"},
           {"", "menu_control_panel", "Control Panel"},
       }) {
    EXPECT_EQ(catalog_text(c.locale, c.key), c.text) << c.locale << " " << c.key;
  }
}

// The caller gets the key itself instead of an empty string, so a missing translation stays
// visible.
TEST(Catalogs, missing_key_falls_back_to_the_key) {
  EXPECT_EQ(catalog_text("ja", "no_such_key_anywhere"), "no_such_key_anywhere");
}

TEST(Catalogs, concurrent_first_requests_share_one_catalog) {
  std::vector<const Json*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own slot of a vector that no longer grows, so no lock is needed.
    threads.emplace_back([&, i] { seen[i] = &catalog_for_locale("ko-KR"); });
  }
  for (auto& t : threads) t.join();
  // Comparing addresses, not contents, proves that the callers share one object and that no second
  // copy was parsed.
  for (const Json* p : seen) EXPECT_EQ(p, seen.front());
}

}  // namespace
}  // namespace quillow::desktop_i18n

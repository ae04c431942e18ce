#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "installer/i18n/src/lib.hpp"
#include "installer/i18n/src/locale.hpp"

namespace {

struct SelectCase {
  std::string_view name;
  std::string_view expected;
};

std::ostream& operator<<(std::ostream& out, const SelectCase& c) {
  out << '"';
  for (char ch : c.name) {
    if (ch == '\0') {
      out << "\\0";
    } else {
      out << ch;
    }
  }
  return out << "\" -> " << c.expected;
}

class SelectLocale : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectLocale, ChoosesTheTableRecord) {
  const SelectCase& c = GetParam();
  const std::string_view selected = i18n::select_locale(c.name);
  EXPECT_EQ(selected, c.expected);
  // The result is the table's own text, so callers may keep it.
  const auto table = i18n::message_table();
  bool points_into_table = false;
  for (const auto& record : table) points_into_table |= record.locale.data() == selected.data();
  EXPECT_TRUE(points_into_table);
}

constexpr SelectCase select_cases[] = {
    // UI language names as Windows reports them.
    {"de-DE", "de"},
    {"fr-BE", "fr"},
    {"fr-FR", "fr"},
    {"fr-CA", "fr_CA"},
    {"es-MX", "es"},
    {"es-ES", "es_ES"},
    {"es-419", "es"},
    {"pt-BR", "pt_BR"},
    {"ms-MY", "ms"},
    {"it-CH", "it"},
    {"ja-JP", "ja"},
    {"ko-KR", "ko"},
    {"ru-RU", "ru"},
    {"pl-PL", "pl"},
    {"id-ID", "id"},
    {"en-US", "en_US"},
    // European Portuguese never falls through to the Brazilian record.
    {"pt-PT", "en_US"},
    {"pt_PT", "en_US"},
    {"pt", "en_US"},
    // Chinese by region and by script.
    {"zh-CN", "zh_CN"},
    {"zh-SG", "zh_CN"},
    {"zh-MY", "zh_CN"},
    {"zh-TW", "zh_TW"},
    {"zh-HK", "zh_TW"},
    {"zh-MO", "zh_TW"},
    {"zh-Hans-CN", "zh_CN"},
    {"zh-Hant-TW", "zh_TW"},
    {"zh-Hans", "zh_CN"},
    {"zh-Hant", "zh_TW"},
    {"zh-Hant-HK", "zh_TW"},
    {"zh", "en_US"},
    {"zh-Han", "en_US"},   // six bytes: no alias applies, and plain zh has no record
    {"zh-HK-x", "en_US"},  // region aliases apply to five-byte names only
    {"zh-hant-TW", "en_US"},
    // Languages with only a regional record need that region.
    {"en-GB", "en_US"},
    {"sv-FI", "en_US"},
    {"nl-BE", "en_US"},
    {"nb", "en_US"},
    {"da", "en_US"},
    {"en", "en_US"},
    {"nb-NO", "nb_NO"},
    {"da-DK", "da_DK"},
    {"nl-NL", "nl_NL"},
    {"sv-SE", "sv_SE"},
    {"uk-UA", "uk_UA"},
    {"th-TH", "th_TH"},
    // Exact, case-sensitive comparison.
    {"EN-US", "en_US"},
    {"De", "en_US"},
    {"DE-de", "en_US"},
    {"FR-CA", "en_US"},
    {"fr-ca", "fr"},
    // Names already in the table's form, and the language part before the first separator.
    {"fr_CA", "fr_CA"},
    {"ko", "ko"},
    {"de_", "de"},
    {"de-AT-x", "de"},
    {"sr-Latn-RS", "en_US"},
    {"_de", "en_US"},
    {"", "en_US"},
    {"-", "en_US"},
    {std::string_view("de\0", 3), "en_US"},
};
INSTANTIATE_TEST_SUITE_P(EdgeCases, SelectLocale, ::testing::ValuesIn(select_cases));

TEST(SupportedLocale, KnowsExactlyTheTableNames) {
  constexpr std::string_view table_names[] = {"en_US", "ms", "da_DK", "de",    "id",    "es_ES", "es",    "fr",
                                              "fr_CA", "it", "nl_NL", "nb_NO", "pl",    "pt_BR", "ru",    "sv_SE",
                                              "uk_UA", "th_TH", "zh_CN", "zh_TW", "ja", "ko"};
  for (std::string_view name : table_names) {
    const std::string copy(name);  // a different buffer, so identity shows the table's own text
    const auto found = i18n::supported_locale(copy);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(*found, name);
    EXPECT_NE(found->data(), copy.data());
  }
  constexpr std::string_view unknown[] = {"", "en", "EN_US", "en-US", "en_us", "pt", "pt_PT", "zh", "zh-CN",
                                          "da", "nb", "nl", "sv", "uk", "th", "fr_", "de ", " de", "jaa", "k"};
  for (std::string_view name : unknown) EXPECT_FALSE(i18n::supported_locale(name).has_value()) << '"' << name << '"';
}

struct SystemNameCase {
  std::u16string_view buffer;
  int written;
  std::string_view expected;
};

TEST(SelectSystemLocale, UsesTheReportedUnitsOrEnglish) {
  const SystemNameCase cases[] = {
      {u"de-DE\0\0\0", 6, "de"},
      {u"zh-HK\0", 6, "zh_TW"},
      {u"ja-JP\0", 6, "ja"},
      {u"pt-PT\0", 6, "en_US"},
      // Only the reported units count; what follows the terminator is ignored.
      {std::u16string_view(u"fr-CA\0de-DE", 11), 6, "fr_CA"},
      {u"fr-CA", 3, "fr"},
      // No name from the system reads as en-US.
      {u"de-DE", 0, "en_US"},
      {u"de-DE", 1, "en_US"},
      {u"", 0, "en_US"},
      // A lone surrogate is replaced, never dropped, so "d\xD800e" cannot become "de".
      {std::u16string_view(u"d\xD800" u"e\0", 4), 4, "en_US"},
      {std::u16string_view(u"ko\xDC00-KR\0", 7), 7, "en_US"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::select_system_locale(c.buffer, c.written), c.expected)
        << "written " << c.written << ", expected " << c.expected;
  }
}

}  // namespace

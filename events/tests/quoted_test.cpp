#include <gtest/gtest.h>

#include "events/src/quoted.hpp"

namespace {

struct QuotedCase {
  std::u16string input;
  std::string expected;
};

class QuotedForm : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedForm, EscapesLikeTheDebugForm) { EXPECT_EQ(events::quoted(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedForm,
    testing::Values(
        QuotedCase{u"C:\\Program Files (x86)\\Tarvelo", R"("C:\\Program Files (x86)\\Tarvelo")"},
        QuotedCase{u"say \"hi\" it's", R"("say \"hi\" it's")"},
        QuotedCase{std::u16string(u"a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
        // Other controls, DEL and unassigned or private-use code points are not printable.
        QuotedCase{u"\x01\x7f\x85", R"("\u{1}\u{7f}\u{85}")"},
        QuotedCase{u"\u0378\ue000", R"("\u{378}\u{e000}")"},
        // A combining mark extends the preceding grapheme.
        QuotedCase{u"e\u0301", "\"e\\u{301}\""},
        // Format characters and separators other than the space.
        QuotedCase{u"a\u200bb\u00a0c\u2028", R"("a\u{200b}b\u{a0}c\u{2028}")"},
        // Printable non-ASCII stays as UTF-8, a surrogate pair is one character.
        QuotedCase{u"ü日本\U0001F600", "\"ü日本\U0001F600\""},
        // Lone surrogates of ill-formed UTF-16.
        QuotedCase{std::u16string(u"a") + char16_t(0xD800) + u"b", R"("a\u{d800}b")"},
        QuotedCase{std::u16string(1, char16_t(0xDC01)), R"("\u{dc01}")"},
        QuotedCase{u"", R"("")"}),
    [](const testing::TestParamInfo<QuotedCase>& info) { return "case" + std::to_string(info.index); });

TEST(QuotedForm, Utf8InputMatchesUtf16Input) {
  EXPECT_EQ(events::quoted(std::string_view("C:\\x\te\xCC\x81")), R"("C:\\x\te\u{301}")");
}

TEST(UnicodeTables, SpotChecks) {
  EXPECT_TRUE(events::is_printable(U' '));
  EXPECT_FALSE(events::is_printable(U'\u3000'));  // ideographic space
  EXPECT_TRUE(events::is_printable(U'\u4e00'));
  EXPECT_TRUE(events::is_printable(U'\U00020000'));  // inside a CJK range entry
  EXPECT_FALSE(events::is_printable(U'\U0010FFFF'));
  EXPECT_TRUE(events::is_grapheme_extend(U'\u200c'));  // Other_Grapheme_Extend
  EXPECT_FALSE(events::is_grapheme_extend(U'\u200d'));
  EXPECT_FALSE(events::is_grapheme_extend(U'a'));
}

}  // namespace

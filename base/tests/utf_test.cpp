/*
 * Checks UTF-16 validation and conversions between UTF-16, UTF-8, wide strings and filesystem
 * paths, in strict forms that refuse lone surrogates and lossy forms that put U+FFFD in place of
 * bad input.
 */
#include "base/src/utf.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf16, ValidityAndConversions) {
  // The literal is split so that "b" is not read as a further hex digit of the escape.
  const std::u16string lone_high = u"a\xD800" u"b";
  const std::u16string lone_low(1, char16_t(0xDC00));
  EXPECT_TRUE(is_valid_utf16(u"plain \U0001F600"));
  EXPECT_FALSE(is_valid_utf16(lone_high));
  EXPECT_FALSE(is_valid_utf16(lone_low));
  // A high surrogate standing alone at the end, with no low surrogate after it, is invalid.
  EXPECT_FALSE(is_valid_utf16(std::u16string(1, char16_t(0xD83D))));
  EXPECT_EQ(utf16_to_utf8(lone_high), std::nullopt);
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8(u"Gr\u00fc\u00dfe \U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_to_utf16_lossy("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"), u"Gr\u00fc\u00dfe \U0001F600");
  // Ill-formed bytes: a stray continuation, an overlong form, an encoded surrogate, a cut sequence.
  EXPECT_EQ(utf8_to_utf16_lossy("a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE2\x82"),
            u"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFD");
}

TEST(Utf16, WideAndPathForms) {
  EXPECT_EQ(wide_to_utf8_lossy(L"caf\u00e9"), "caf\xC3\xA9");
  const std::u16string name = u"d\u00e9j\u00e0 \U0001F600";
  EXPECT_EQ(path_to_utf16(utf16_to_path(name)), name);
  EXPECT_EQ(path_to_utf8_lossy(utf16_to_path(name)), *utf16_to_utf8(name));
  std::string out;
  // Worked: the four code points need one, two, three and four UTF-8 bytes in turn.
  for (char32_t c : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace base

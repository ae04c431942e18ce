/*
 * Tests the message table and translate: the record names and their order, that fr and fr_CA share
 * one array while all others differ, that each record answers with its own texts and that unknown
 * names get English. It also checks that each translation is strict UTF-8 in its locale's script,
 * with the English digits, format marks and closing punctuation. decode_utf8 is the test's own
 * strict decoder, checked first against malformed inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "installer/i18n/src/lib.hpp"

namespace {

using i18n::MessageKey;

// Listed in enumerator order; GivesTheEnglishTextsExactly checks that position i holds the key
// whose value is i.
constexpr MessageKey all_keys[] = {MessageKey::UnknownError, MessageKey::ErrorCode,
                                   MessageKey::AdvancedReinstallLink, MessageKey::DiskFull,
                                   MessageKey::AnotherInstallerRunning, MessageKey::ExtractFailed};

// A separate copy of the en_US texts, so any change to the table's English shows up as a failure.
constexpr std::string_view english[] = {
    "Installation failed with an unknown error",
    "Error code",
    "See the link below for instructions to perform an advanced reinstall.",
    "Installation failed because your local hard drive is full. Run Disk Cleanup to free at least 1 gigabyte of "
    "space, then run the installer again.",
    "Another installer is already running. Restart your computer and then try running the installer again.",
    "Unable to extract the application files.",
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the sequence length: one byte for ASCII, then two, three or four.
    // Continuation bytes and unused lead patterns are rejected here.
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // text.size() - i counts the lead byte too, so a result no larger than extra means the
    // sequence is cut short at the end of the text.
    if (text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte must have the 10xxxxxx pattern and adds its six low bits to the
      // code point.
      cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms, which encode a small value in more bytes than it needs; the
    // other tests reject surrogates and values above U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

TEST(Utf8Check, RejectsMalformedInput) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},         {"\xC3\xA9", true},        {"\xE2\x80\x99", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},         {"\xE2\x80", false},       {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\x80", false},       {"\xFF", false},
      {"a\xC3(", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.bytes).has_value(), c.valid) << testing::PrintToString(c.bytes);
}

// Keeps only ASCII digits, braces, percent signs, backslashes and line breaks. Two texts therefore
// compare equal when they carry the same numbers and placeholders in the same order, whatever
// their words. Example: every DiskFull text reduces to "1".
std::string digits_and_format_marks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '{' || c == '}' || c == '%' || c == '\\' || c == '\n' || c == '\r') out += c;
  }
  return out;
}

TEST(MessageTable, HasTheRecordsInOrderWithFrenchShared) {
  constexpr std::string_view names[] = {"en_US", "ms",    "da_DK", "de",    "id",    "es_ES", "es",    "fr",
                                        "fr_CA", "it",    "nl_NL", "nb_NO", "pl",    "pt_BR", "ru",    "sv_SE",
                                        "uk_UA", "th_TH", "zh_CN", "zh_TW", "ja",    "ko"};
  const auto table = i18n::message_table();
  ASSERT_EQ(table.size(), std::size(names));
  std::set<const i18n::MessageArray*> arrays;
  std::set<i18n::MessageArray> contents;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].locale, names[i]);
    ASSERT_NE(table[i].messages, nullptr);
    arrays.insert(table[i].messages);
    contents.insert(*table[i].messages);
  }
  // 22 records with 21 distinct pointers and 21 distinct contents means exactly one pair shares an
  // array; the next check shows that pair is fr at 7 and fr_CA at 8.
  EXPECT_EQ(arrays.size(), 21u);
  EXPECT_EQ(contents.size(), 21u);  // no two records hold copies of the same texts
  EXPECT_EQ(table[7].messages, table[8].messages);
}

TEST(Translate, GivesTheEnglishTextsExactly) {
  for (std::size_t i = 0; i < std::size(all_keys); ++i) {
    EXPECT_EQ(i18n::translate("en_US", all_keys[i]), english[i]);
    EXPECT_EQ(static_cast<std::size_t>(all_keys[i]), i);
  }
}

// Passes a std::string copy of the name so the match depends on content alone. It compares data
// pointers, so an answer taken from another array with equal text would still fail.
TEST(Translate, EveryRecordAnswersWithItsOwnText) {
  for (const auto& record : i18n::message_table()) {
    for (std::size_t i = 0; i < std::size(all_keys); ++i) {
      const std::string_view text = i18n::translate(std::string(record.locale), all_keys[i]);
      EXPECT_EQ(text.data(), (*record.messages)[i].data()) << record.locale << " key " << i;
    }
  }
}

// Covers the empty name, language-only names without a record, changed case, hyphens and a
// trailing space, since translate does no normalising of its own.
TEST(Translate, NamesWithoutARecordGetEnglish) {
  constexpr std::string_view names[] = {"", "en", "pt", "pt_PT", "zh", "EN_US", "de-DE", "fr-CA", "de "};
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < std::size(all_keys); ++i) {
      EXPECT_EQ(i18n::translate(name, all_keys[i]), english[i]) << '"' << name << "\" key " << i;
    }
  }
}

TEST(Translate, FrenchCanadaSharesTheFrenchTexts) {
  for (MessageKey key : all_keys) {
    EXPECT_EQ(i18n::translate("fr_CA", key), i18n::translate("fr", key));
    EXPECT_NE(i18n::translate("fr_CA", key), i18n::translate("en_US", key));
  }
}

// Every translation keeps what the user must see unchanged and ends the way the English does.
TEST(Translations, AreCompleteWellFormedUtf8AndKeepTheEnglishShape) {
  for (const auto& record : i18n::message_table()) {
    // en_US is skipped because every other text is compared against the English copy.
    if (record.locale == "en_US") continue;
    for (std::size_t i = 0; i < std::size(all_keys); ++i) {
      const std::string_view text = (*record.messages)[i];
      SCOPED_TRACE(testing::Message() << record.locale << " key " << i << ": " << text);
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, english[i]);
      const auto decoded = decode_utf8(text);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(std::count(decoded->begin(), decoded->end(), U'\0'), 0);
      // Numbers and format marks must match the English exactly, so a translation cannot change
      // the 1 gigabyte figure.
      EXPECT_EQ(digits_and_format_marks(text), digits_and_format_marks(english[i]));
      EXPECT_NE(decoded->front(), U' ');
      EXPECT_NE(decoded->back(), U' ');
      const char32_t last = decoded->back();
      // The Chinese and Japanese texts end with the ideographic full stop; the other texts use the
      // ASCII one.
      const bool full_stop = last == U'.' || last == U'。';
      // These two texts are shown with more text after them, so like the English they end with
      // neither a full stop nor a colon, in ASCII or fullwidth form.
      if (all_keys[i] == MessageKey::UnknownError || all_keys[i] == MessageKey::ErrorCode) {
        EXPECT_FALSE(full_stop || last == U':' || last == U'：');
      } else {
        EXPECT_TRUE(full_stop);
      }
    }
  }
}

// Catches an array filed under the wrong locale.
TEST(Translations, AreWrittenInTheLocaleScript) {
  struct Script {
    std::string_view locale;
    char32_t first, last;
  };
  // One code-point range per locale; each message must contain at least one character in its
  // range.
  constexpr Script scripts[] = {
      {"ru", 0x0400, 0x04FF},    {"uk_UA", 0x0400, 0x04FF}, {"th_TH", 0x0E00, 0x0E7F}, {"ja", 0x3040, 0x30FF},
      {"ko", 0xAC00, 0xD7A3},    {"zh_CN", 0x4E00, 0x9FFF}, {"zh_TW", 0x4E00, 0x9FFF},
  };
  for (const Script& s : scripts) {
    for (MessageKey key : all_keys) {
      const auto decoded = decode_utf8(i18n::translate(s.locale, key));
      ASSERT_TRUE(decoded.has_value());
      // A single character in range is enough, so Latin terms such as GB may appear in the same
      // text.
      EXPECT_TRUE(std::any_of(decoded->begin(), decoded->end(),
                              [&](char32_t c) { return c >= s.first && c <= s.last; }))
          << s.locale << " key " << static_cast<int>(key);
    }
  }
  // Ukrainian letters that Russian lacks, and the reverse.
  const auto has_any = [](std::string_view locale, std::u32string_view letters) {
    for (MessageKey key : all_keys) {
      const auto decoded = decode_utf8(i18n::translate(locale, key));
      if (decoded && decoded->find_first_of(letters) != std::u32string::npos) return true;
    }
    return false;
  };
  // Letters unique to Ukrainian must appear in uk_UA and never in ru, and letters unique to
  // Russian never in uk_UA.
  EXPECT_TRUE(has_any("uk_UA", U"іїєґ"));
  EXPECT_FALSE(has_any("ru", U"іїєґ"));
  EXPECT_FALSE(has_any("uk_UA", U"ыэъё"));
  // Simplified forms only in zh_CN, traditional ones only in zh_TW.
  EXPECT_FALSE(has_any("zh_CN", U"裝誤錯執連結無檔試腦啟"));
  EXPECT_FALSE(has_any("zh_TW", U"装误错执连结无档试脑启"));
  EXPECT_TRUE(has_any("zh_CN", U"装错"));
  EXPECT_TRUE(has_any("zh_TW", U"裝錯"));
}

}  // namespace

/*
 * Checks, without touching the registry, how value bytes convert to and from UTF-8 text. String
 * types are read as little-endian UTF-16 with trailing terminators dropped, and other types are
 * refused with OsError 222. Writing stores one terminator. The updater key path and the log text
 * of each registry step are covered too.
 */
#include "installer/installer/src/registry.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

// Lays out UTF-16 units low byte first as the registry stores them: u'a' (0x0061) becomes 0x61,
// 0x00.
std::vector<std::uint8_t> le_units(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

TEST(RegistryValueText, StringTypesDecodeAndOthersAreRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    RegistryValue value;
    std::optional<std::string> text;  // none: error 222
  };
  auto odd = le_units(u"ab");
  // Five bytes: the trailing half unit is dropped, leaving "ab".
  odd.push_back(0x41);
  // Only trailing NULs of REG_SZ are stripped. REG_MULTI_SZ joins its strings with newlines, and a
  // lone surrogate becomes U+FFFD, encoded EF BF BD.
  const Case cases[] = {
      {"no terminator", {le_units(u"abc"), kRegSz}, "abc"},
      {"one terminator", {le_units(u"abc\0"s), kRegSz}, "abc"},
      {"several terminators", {le_units(u"abc\0\0\0"s), kRegSz}, "abc"},
      {"only terminators", {le_units(u"\0\0"s), kRegSz}, ""},
      {"empty", {{}, kRegSz}, ""},
      {"final odd byte ignored", {odd, kRegSz}, "ab"},
      {"inner NUL of a plain string stays", {le_units(u"a\0b\0"s), kRegSz}, "a\0b"s},
      {"expand string not expanded", {le_units(u"%TEMP%\\x\0"s), kRegExpandSz}, "%TEMP%\\x"},
      {"multi string", {le_units(u"a\0b\0\0"s), kRegMultiSz}, "a\nb"},
      {"unpaired surrogate", {le_units(u"a\xD800\0"s), kRegSz}, "a\xEF\xBF\xBD"},
      {"non-ASCII", {le_units(u"\u00e9\U0001F600\0"s), kRegSz}, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"dword", {{1, 0, 0, 0}, kRegDword}, std::nullopt},
      {"binary", {le_units(u"abc"), kRegBinary}, std::nullopt},
      {"none", {le_units(u"abc"), kRegNone}, std::nullopt},
      {"qword", {std::vector<std::uint8_t>(8), kRegQword}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = registry_value_to_string(c.value);
    if (c.text) {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text.value(), *c.text);
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), base::OsError{222});
    }
  }
}

TEST(RegistryValueText, StringIsStoredWithItsTerminator) {
  const RegistryValue value = string_to_registry_value("h\xC3\xA9\xF0\x9F\x98\x80");  // h, é, one pair
  EXPECT_EQ(value.vtype, kRegSz);
  // h is 0x0068 and é 0x00E9, one unit each. U+1F600 is the pair D83D DE00, each stored low byte
  // first, followed by the two-byte terminator.
  EXPECT_EQ(value.bytes, (std::vector<std::uint8_t>{'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(string_to_registry_value("").bytes, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(registry_value_to_string(value).value(), "h\xC3\xA9\xF0\x9F\x98\x80");
  // The terminator is a real unit of the result, giving length 3.
  EXPECT_EQ(to_wide_nul("ab"), std::u16string(u"ab\0", 3));
}

TEST(RegistryValueText, UpdaterKeyRunsTheBuildKeyIntoUpdate) {
  // "Update" is appended to the build key under Software, followed by an Update subkey.
  EXPECT_EQ(updater_key_path("Tarvelo"), "Software\\TarveloUpdate\\Update");
}

TEST(RegistryErrorText, EveryStepNamesItsSubjectThenTheSystemError) {
  const base::OsError os{2};
  EXPECT_EQ(to_log_text(RegistryError{RegistryStep::OpenKey, "Software\\x", os}),
            "failed to open registry key Software\\x: " + base::os_error_text(os));
  EXPECT_EQ(to_log_text(RegistryError{RegistryStep::ReadValue, "uid", os}),
            "failed to read registry value uid: " + base::os_error_text(os));
  EXPECT_EQ(to_log_text(RegistryError{RegistryStep::WriteValue, "InstallerResult", os}),
            "failed to write registry value InstallerResult: " + base::os_error_text(os));
}

}  // namespace
}  // namespace installer

/*
 * Checks the text-building helpers behind OS error and HRESULT messages, with the system message
 * passed in as an argument, so the results do not depend on the host's message tables.
 */
#include "base/src/os_error.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(OsErrorText, SystemMessageLosesTrailingWhiteSpace) {
  EXPECT_EQ(compose_os_error_text(5, u"Access is denied.\r\n", 0), "Access is denied. (os error 5)");
  // Trimming takes tabs and the ideographic space U+3000 as well as ASCII spaces and line ends.
  EXPECT_EQ(compose_os_error_text(2, u"File not found. \t\u3000", 0), "File not found. (os error 2)");
  // Inner white space stays.
  EXPECT_EQ(compose_os_error_text(7, u"a \r\n b\n", 0), "a \r\n b (os error 7)");
}

TEST(OsErrorText, MissingSystemMessageNamesTheLookupFailure) {
  EXPECT_EQ(compose_os_error_text(536875572, std::nullopt, 317),
            "OS Error 536875572 (FormatMessageW() returned error 317) (os error 536875572)");
}

TEST(HresultText, LastErrorCodesBecomeWin32Hresults) {
  struct Case {
    std::int32_t code;
    std::uint32_t hresult;
  } cases[] = {
      {0, 0},
      {5, 0x80070005},
      {183, 0x800700B7},
      {0x12345, 0x80072345},  // only the low 16 bits survive
      {-2147024891, 0x80070005},
      {-1, 0xFFFFFFFF},
  };
  // Worked: 183 is 0xB7 and becomes 0x800700B7; 0x12345 keeps only 0x2345; negative codes, already
  // HRESULT-shaped, pass through unchanged, and 0 stays 0.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(c.code)), c.hresult) << c.code;
  }
}

TEST(HresultText, MessageThenEightUpperCaseDigits) {
  struct Case {
    std::int32_t hresult;
    std::u16string message;
    std::string text;
  } cases[] = {
      {static_cast<std::int32_t>(0x80070057), u"The parameter is incorrect.\r\n",
       "The parameter is incorrect. (0x80070057)"},
      {static_cast<std::int32_t>(0x8000FFFF), u"", "0x8000FFFF"},
      {static_cast<std::int32_t>(0x800700B7), u" \r\n\t\v\f", "0x800700B7"},
      {0x1, u"odd", "odd (0x00000001)"},
      {static_cast<std::int32_t>(0x80004005), u"Unspecified\u00a0", "Unspecified\u00a0 (0x80004005)"},
  };
  // A message that trims to nothing leaves only the digits, while the no-break space U+00A0 is
  // expected to survive at the end.
  for (const Case& c : cases) EXPECT_EQ(compose_hresult_text(c.hresult, c.message), c.text);
}

}  // namespace
}  // namespace base

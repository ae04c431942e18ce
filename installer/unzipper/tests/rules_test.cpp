/*
 * Checks unzip::is_safe_entry_name on names that climb above the extraction folder, carry a drive,
 * root, UNC or NUL, or are Windows device, stream or trailing-dot or trailing-space names, and on
 * near misses that must stay accepted. It also checks is_directory_name and base::winpath::parent.
 * Each case pairs an input with its expected result, so changing a rule means editing the matching
 * rows here.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/src/utf.hpp"
#include "base/src/winpath.hpp"
#include "installer/unzipper/src/rules.hpp"

namespace {

std::string u8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }

struct NameCase {
  std::u16string name;
  bool safe;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << u8(c.name); }
class SafeEntryName : public testing::TestWithParam<NameCase> {};

// "a/../b.txt" passes because it climbs back to the start but never above it; "..a/b" passes
// because "..a" is an ordinary component.
TEST_P(SafeEntryName, StaysInsideItsStart) { EXPECT_EQ(unzip::is_safe_entry_name(GetParam().name), GetParam().safe); }

// Backslash counts as a separator like "/": "a\\..\\..\\b" climbs above the start just as
// "a/../../b.txt" does.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeEntryName,
    testing::Values(NameCase{u"a/", true}, NameCase{u"a/b.txt", true}, NameCase{u"a/../b.txt", true},
                    NameCase{u"./x", true}, NameCase{u"a/./../b", true}, NameCase{u"..a/b", true},
                    NameCase{u"../evil.txt", false}, NameCase{u"a/../../b.txt", false}, NameCase{u"..", false},
                    NameCase{u"a\\..\\..\\b", false}, NameCase{u"C:/x.txt", false}, NameCase{u"c:x.txt", false},
                    NameCase{u"/x.txt", false}, NameCase{u"\\x.txt", false}, NameCase{u"\\\\srv\\share\\x", false},
                    NameCase{u"\\\\?\\C:\\x", false}, NameCase{std::u16string(u"a\0b", 3), false}));

// Names Windows opens as devices or streams, or silently changes, wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    WindowsNames, SafeEntryName,
    testing::Values(
        NameCase{u"NUL", false}, NameCase{u"nul", false}, NameCase{u"con.txt", false}, NameCase{u"sub/NUL", false},
        NameCase{u"sub\\aux\\x.txt", false}, NameCase{u"CONOUT$", false}, NameCase{u"conin$.log", false},
        NameCase{u"PRN", false}, NameCase{u"AUX.tar.gz", false}, NameCase{u"COM0", false}, NameCase{u"com9.x", false},
        NameCase{u"LPT1", false}, NameCase{u"lpt0", false}, NameCase{u"COM\u00b9", false},
        NameCase{u"lpt\u00b3.txt", false}, NameCase{u"nul .txt", false}, NameCase{u"NUL. .txt", false},
        NameCase{u"CON./x", false}, NameCase{u"ads.txt:evil", false}, NameCase{u"first.txt::$DATA", false},
        NameCase{u"a:b/c", false}, NameCase{u"1:x", false}, NameCase{u"dot.txt.", false},
        NameCase{u"space.txt ", false}, NameCase{u"dir./x", false}, NameCase{u"dir /x", false},
        NameCase{u"...", false}, NameCase{u"a/.../b", false}, NameCase{u"x/ ", false},
        // Near misses stay safe.
        NameCase{u"console.txt", true}, NameCase{u"com10.txt", true}, NameCase{u"com.txt", true},
        NameCase{u"lpt", true}, NameCase{u"nul_file.txt", true}, NameCase{u"auxiliary/a.txt", true},
        NameCase{u"a.con", true}, NameCase{u" nul", true}, NameCase{u"conout", true}, NameCase{u"COM\u00b4", true},
        NameCase{u".hidden", true}, NameCase{u"a.b.c", true}, NameCase{u"./a/", true}, NameCase{u"a/../b", true},
        NameCase{u"dir/", true}, NameCase{u"d\\e\\", true}));

// An empty name is not a directory.
TEST(DirectoryName, EndsInEitherSeparator) {
  EXPECT_TRUE(unzip::is_directory_name(u"a/"));
  EXPECT_TRUE(unzip::is_directory_name(u"a\\"));
  EXPECT_FALSE(unzip::is_directory_name(u"a"));
  EXPECT_FALSE(unzip::is_directory_name(u""));
}

struct ParentCase {
  std::u16string path;
  // "-" stands for no parent, so an empty parent (as for "x") stays distinguishable from none.
  std::string expected;  // "-" for none
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << u8(c.path); }
class WinPathParent : public testing::TestWithParam<ParentCase> {};

TEST_P(WinPathParent, DropsTheLastComponent) {
  auto p = base::winpath::parent(GetParam().path);
  EXPECT_EQ(p ? u8(*p) : std::string("-"), GetParam().expected);
}

// Traced: a trailing separator is skipped ("C:\\t\\a/" gives "C:\\t"); ".." is kept as text
// ("C:\\t\\a/../b" gives "C:\\t\\a/.."); a drive root has no parent, while "C:\\x" keeps the
// root's backslash; a UNC path keeps its share root.
INSTANTIATE_TEST_SUITE_P(Paths, WinPathParent,
                         testing::Values(ParentCase{u"C:\\t\\a/b.txt", "C:\\t\\a"}, ParentCase{u"C:\\t\\a/", "C:\\t"},
                                         ParentCase{u"C:\\t\\a/../b", "C:\\t\\a/.."},
                                         ParentCase{u"C:\\t\\./x", "C:\\t"}, ParentCase{u"C:\\x", "C:\\"},
                                         ParentCase{u"C:\\", "-"}, ParentCase{u"x", ""}, ParentCase{u"./x", "."},
                                         ParentCase{u"\\\\srv\\share\\x", "\\\\srv\\share\\"}));

}  // namespace

/*
 * Table-driven tests for the winpath splitter, component-wise prefix comparison, join and the
 * parent and ancestors chain. Each split is rendered as short strings so a whole expected path
 * fits on one line, and ancestors is checked against a chain built by calling parent again and
 * again, including on very deep paths.
 */
#include "base/src/winpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/utf.hpp"

namespace {

using base::winpath::ComponentKind;
using base::winpath::PrefixKind;

// Lossy conversion lets test output show any path, even one holding lone surrogates.
std::string u8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }

std::string prefix_name(PrefixKind k) {
  switch (k) {
    case PrefixKind::Verbatim: return "Verbatim";
    case PrefixKind::VerbatimUNC: return "VerbatimUNC";
    case PrefixKind::VerbatimDisk: return "VerbatimDisk";
    case PrefixKind::DeviceNS: return "DeviceNS";
    case PrefixKind::UNC: return "UNC";
    case PrefixKind::Disk: return "Disk";
  }
  // Reached only for a value outside the six enumerators.
  return "?";
}

// One line per component: "Disk(C:)", "/", ".", "..", "name".
std::vector<std::string> render(std::u16string_view path) {
  std::vector<std::string> out;
  for (const auto& c : base::winpath::components(path)) {
    switch (c.kind) {
      // A prefix shows its kind with its text as written, so the cases can see which separators it
      // kept.
      case ComponentKind::Prefix: out.push_back(prefix_name(c.prefix_kind) + "(" + u8(c.text) + ")"); break;
      case ComponentKind::RootDir: out.push_back("/"); break;
      case ComponentKind::CurDir: out.push_back("."); break;
      case ComponentKind::ParentDir: out.push_back(".."); break;
      case ComponentKind::Normal: out.push_back("'" + u8(c.text) + "'"); break;
    }
  }
  return out;
}

struct SplitCase {
  std::u16string path;
  std::vector<std::string> expected;
};

// gtest calls this to name a failing parameter by its path instead of printing the struct's raw
// bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << u8(c.path); }

class WinPathSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(WinPathSplit, Components) { EXPECT_EQ(render(GetParam().path), GetParam().expected) << u8(GetParam().path); }

// The cases pin the edges: "\\server" with no share is a root and a name, not UNC; "1:x" is no
// drive; only a leading "." survives outside verbatim paths; after "\\?\" a "/" stays inside the
// name, and "." and ".." stay as components.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinPathSplit,
    testing::Values(
        SplitCase{u"", {}},
        SplitCase{u"a/b\\c", {"'a'", "'b'", "'c'"}},
        SplitCase{u"a//b\\\\c/", {"'a'", "'b'", "'c'"}},
        SplitCase{u"./a/./b/.", {".", "'a'", "'b'"}},
        SplitCase{u".", {"."}},
        SplitCase{u".a/b", {"'.a'", "'b'"}},
        SplitCase{u"a/../../b", {"'a'", "..", "..", "'b'"}},
        SplitCase{u"/x.txt", {"/", "'x.txt'"}},
        SplitCase{u"\\x.txt", {"/", "'x.txt'"}},
        SplitCase{u"C:/x.txt", {"Disk(C:)", "/", "'x.txt'"}},
        SplitCase{u"c:x.txt", {"Disk(c:)", "'x.txt'"}},
        SplitCase{u"C:\\Users\\.\\me\\..", {"Disk(C:)", "/", "'Users'", "'me'", ".."}},
        SplitCase{u"1:x", {"'1:x'"}},
        SplitCase{u"\\\\server\\share\\dir", {"UNC(\\\\server\\share)", "/", "'dir'"}},
        SplitCase{u"//server/share", {"UNC(//server/share)", "/"}},
        SplitCase{u"\\\\server", {"/", "'server'"}},
        SplitCase{u"\\\\.\\COM1\\x", {"DeviceNS(\\\\.\\COM1)", "/", "'x'"}},
        SplitCase{u"\\\\?\\C:\\a/b\\.\\..", {"VerbatimDisk(\\\\?\\C:)", "/", "'a/b'", ".", ".."}},
        SplitCase{u"\\\\?\\C:", {"VerbatimDisk(\\\\?\\C:)"}},
        SplitCase{u"\\\\?\\UNC\\srv\\sh\\f", {"VerbatimUNC(\\\\?\\UNC\\srv\\sh)", "/", "'f'"}},
        SplitCase{u"\\\\?\\pictures\\a", {"Verbatim(\\\\?\\pictures)", "/", "'a'"}},
        // With slashes the verbatim marker is only a UNC server name.
        SplitCase{u"//?/C:/x", {"UNC(//?/C:)", "/", "'x'"}}));

struct StartsCase {
  std::u16string path;
  std::u16string base;
  bool expected;
};

void PrintTo(const StartsCase& c, std::ostream* os) { *os << u8(c.path) << " vs " << u8(c.base); }

class WinPathStartsWith : public testing::TestWithParam<StartsCase> {};

TEST_P(WinPathStartsWith, ComparesComponentWise) {
  const auto& c = GetParam();
  // Both sides go through components, so separators, repeated separators and inner "." do not
  // affect the answer.
  EXPECT_EQ(base::winpath::starts_with_components(base::winpath::components(c.path), base::winpath::components(c.base)), c.expected)
      << u8(c.path) << " vs " << u8(c.base);
}

// Per these cases, a drive letter compares without case but a verbatim drive, a UNC server and all
// names compare exactly, ".." is not resolved before comparing, a drive-relative "C:work" lacks
// the root that "C:\work" has, and an empty base matches any path.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinPathStartsWith,
    testing::Values(
        StartsCase{u"C:\\work\\dir", u"C:\\work\\dir", true},
        StartsCase{u"c:\\work\\dir\\sub", u"C:\\work\\dir", true},
        StartsCase{u"C:/work//dir/./sub", u"C:\\work\\dir", true},
        StartsCase{u"C:\\work\\dir\\..\\x", u"C:\\work\\dir", true},
        StartsCase{u"C:\\work\\Dir", u"C:\\work\\dir", false},
        StartsCase{u"C:\\work\\dirx", u"C:\\work\\dir", false},
        StartsCase{u"C:\\work", u"C:\\work\\dir", false},
        StartsCase{u"D:\\work\\dir", u"C:\\work\\dir", false},
        StartsCase{u"work\\dir", u"C:\\work\\dir", false},
        StartsCase{u".\\work", u"C:\\", false},
        StartsCase{u"C:work\\dir", u"C:\\work", false},
        StartsCase{u"\\\\?\\C:\\work\\dir", u"C:\\work\\dir", false},
        StartsCase{u"C:\\work\\dir", u"\\\\?\\C:\\work\\dir", false},
        StartsCase{u"\\\\?\\c:\\work", u"\\\\?\\C:\\work", false},
        StartsCase{u"//srv/share/x", u"\\\\srv\\share", true},
        StartsCase{u"\\\\SRV\\share\\x", u"\\\\srv\\share", false},
        StartsCase{u"\\\\?\\UNC\\srv\\share\\x", u"\\\\srv\\share", false},
        StartsCase{u"anything", u"", true}));

struct JoinCase {
  std::u16string base;
  std::u16string name;
  std::u16string expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << u8(c.base) << " + " << u8(c.name); }

class WinPathJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(WinPathJoin, AddsOneSeparator) {
  EXPECT_EQ(u8(base::winpath::join(GetParam().base, GetParam().name)), u8(GetParam().expected));
}

// Outside verbatim paths the name is kept as written; under "\\?\C:\t" the name "a/./c/../b.txt"
// becomes "a\b.txt": each "/" turns into "\", "." goes and ".." removes "c".
INSTANTIATE_TEST_SUITE_P(Cases, WinPathJoin,
                         testing::Values(JoinCase{u"C:\\t", u"a/b.txt", u"C:\\t\\a/b.txt"},
                                         JoinCase{u"C:\\t\\", u"a/../b.txt", u"C:\\t\\a/../b.txt"},
                                         JoinCase{u"C:/t/", u"x", u"C:/t/x"},
                                         JoinCase{u"C:", u"x", u"C:x"},
                                         JoinCase{u"\\\\?\\C:\\t", u"a/./c/../b.txt", u"\\\\?\\C:\\t\\a\\b.txt"}));

// The chain from one split equals parent() applied again and again.
std::vector<std::string> parent_chain(std::u16string_view path) {
  // The chain begins with the path itself, which parent never returns, then follows parent until
  // it gives none.
  std::vector<std::string> out{u8(path)};
  for (auto p = base::winpath::parent(path); p; p = base::winpath::parent(*p)) out.push_back(u8(*p));
  return out;
}

std::vector<std::string> ancestor_chain(std::u16string_view path) {
  std::vector<std::string> out;
  for (std::u16string_view p : base::winpath::ancestors(path)) out.push_back(u8(p));
  return out;
}

TEST(WinPathAncestors, SameChainAsRepeatedParent) {
  for (std::u16string_view path :
       {u"", u"x", u".", u"./", u"./x/y", u"x/.", u"a//b\\\\c/", u"a/../b/..", u"C:", u"C:\\", u"C:x\\y",
        u"C:\\t\\a/b.txt", u"C:\\t\\./x", u"C:/t/./", u"/x/y", u"\\\\srv\\share", u"\\\\srv\\share\\x\\y",
        u"\\\\.\\COM1\\x", u"\\\\?\\C:\\a/b\\.\\..\\c", u"\\\\?\\C:", u"\\\\?\\UNC\\srv\\sh\\f\\g",
        u"\\\\?\\pictures\\a\\b", u"//?/C:/x/y"}) {
    EXPECT_EQ(ancestor_chain(path), parent_chain(path)) << u8(path);
  }
  std::u16string deep = u"C:\\t";
  // 300 "\a/." pieces mix both separators with inner "." so that every parent step must skip them
  // the same way.
  for (int i = 0; i < 300; ++i) deep += u"\\a/.";
  deep += u"\\x.txt";
  EXPECT_EQ(ancestor_chain(deep), parent_chain(deep));
}

TEST(WinPathAncestors, DeepPathInOneSplit) {
  std::u16string deep = u"C:\\t\\";
  for (int i = 0; i < 16000; ++i) deep += u"a/";
  const auto chain = base::winpath::ancestors(deep);
  // Worked: the path itself, then one entry per removed "a" down to "C:\t" at index 16000, then
  // "C:\" at 16001; "C:\" ends in a root, so parent stops there.
  ASSERT_EQ(chain.size(), 16002u);
  // Dropping the last "a" takes it along with the "/" after it and the "/" before it, three
  // characters.
  EXPECT_EQ(chain[1].size(), deep.size() - 3);
  EXPECT_EQ(u8(chain[16000]), "C:\\t");
  EXPECT_EQ(u8(chain[16001]), "C:\\");
}

}  // namespace

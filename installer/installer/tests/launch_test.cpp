/*
 * Checks the launch helpers that need no child process: exit-status formatting, CommandError text,
 * Windows command-line quoting, and safe_command's path checks. Quoting is checked against
 * split_command_line. FakeEntries is a table-backed EntryQuery that records each path it is asked
 * for. With it the tests show that safe_command refuses ".." before any query, queries every
 * prefix of the path, refuses only name-surrogate reparse points, and then gathers arguments and a
 * current folder.
 */
#include "installer/installer/src/launch.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/src/utf.hpp"
#include "installer/installer/src/args.hpp"

namespace installer {
namespace {

TEST(ExitStatus, DecimalUnlessTheTopBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {0, "exit code: 0"},
      {3, "exit code: 3"},
      {1618, "exit code: 1618"},
      {0x7FFFFFFF, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xC0000005, "exit code: 0xc0000005"},
      {0xFFFFFFFF, "exit code: 0xffffffff"},
  };
  // Codes below 0x80000000 print in decimal, and codes from 0x80000000 up print as lower-case hex
  // with "0x".
  for (const auto& c : cases) EXPECT_EQ(fmt_exit_status(c.code), c.text);
}

TEST(CommandErrorText, BothKindsWithThePath) {
  EXPECT_EQ(to_log_text(CommandError{CommandErrorKind::ParentDirectory, "C:/a/../b.exe"}),
            "executable path contains parent directory reference: C:/a/../b.exe");
  EXPECT_EQ(to_log_text(CommandError{CommandErrorKind::Symlink, "C:/link/b.exe"}),
            "executable path traverses a symlink: C:/link/b.exe");
}

// The quoting undone by the run-time's splitting gives back every argument.
TEST(CommandLine, EveryArgumentSurvivesTheRoundTrip) {
  // The arguments cover empty strings, blanks, tabs, trailing backslashes, quotes with and without
  // backslashes before them, a UNC path, a character outside the BMP and a lone surrogate. Each
  // must come back unchanged after the program name.
  const std::vector<std::u16string> args = {
      u"plain",
      u"",
      u"with blank",
      u"tab\there",
      u"/InstallDir:C:\\Program Files (x86)\\Tarvelo\\Client",
      u"trailing\\",
      u"blank and trailing\\",
      u"two trailing\\\\",
      u"blank two trailing \\\\",
      u"\"",
      u"a\"b",
      u"a \"quoted\" word",
      u"back\\\"quote",
      u"back\\\\\"quote two",
      u"\\\\server\\share\\",
      u"--installerdata=\"x y\"",
      u"\"\"",
      u"\u00e9\U0001F600 x",
      u"lone\xD800surrogate",
  };
  auto line = build_command_line(u"C:\\Program Files\\child.exe", args);
  ASSERT_TRUE(line.has_value());
  std::vector<std::u16string> expected = {u"C:\\Program Files\\child.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split_command_line(*line), expected);
}

TEST(CommandLine, ExactForms) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string line;
  } cases[] = {
      {{}, u"\"p\""},
      {{u"a", u"b c", u""}, u"\"p\" a \"b c\" \"\""},
      {{u"x\\"}, u"\"p\" x\\"},
      {{u"x y\\"}, u"\"p\" \"x y\\\\\""},
      {{u"a\\\"b"}, u"\"p\" a\\\\\\\"b"},
  };
  // The program is always quoted. An argument with no blank, tab or quote stays bare, even with a
  // trailing backslash ("x\"). Blanks force quotes, and trailing backslashes are then doubled
  // before the closing quote. An empty argument becomes "". For a\"b, the backslash before the
  // quote is doubled and the quote is escaped, giving a\\\"b.
  for (const auto& c : cases) EXPECT_EQ(build_command_line(u"p", c.args), c.line);
  // No line is built when the program contains a quote or any argument contains a 0 unit.
  EXPECT_EQ(build_command_line(u"a\"b", {}), std::nullopt);
  const std::u16string nul(u"a\0b", 3);
  EXPECT_EQ(build_command_line(u"p", std::vector<std::u16string>{nul}), std::nullopt);
}

// An attribute query that answers from a table and records what it was asked.
struct FakeEntries {
  // Paths missing from the table answer "no entry", which safe_command lets pass.
  std::map<std::u16string, EntryInfo> entries;
  std::vector<std::u16string> asked;
  EntryQuery query() {
    // The lambda captures this, so the FakeEntries must outlive every call made through the query.
    return [this](const std::u16string& path) -> std::optional<EntryInfo> {
      asked.push_back(path);
      auto it = entries.find(path);
      if (it == entries.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::filesystem::path p(std::u16string_view s) { return base::utf16_to_path(s); }

TEST(SafeCommand, ParentReferenceIsRefusedWithoutTouchingTheDisk) {
  // ".." anywhere is refused with ParentDirectory and the path as given: as the last part, as the
  // first part, after a "\\?\" prefix, or more than once. The empty asked list shows that the
  // check runs before any query.
  for (std::u16string_view path : {u"C:\\a\\..\\b.exe", u"..\\b.exe", u"C:/a/b/../../c.exe", u"\\\\?\\C:\\a\\..\\b.exe",
                                   u"a\\b\\.."}) {
    FakeEntries fake;
    auto result = safe_command(p(path), fake.query());
    ASSERT_FALSE(result.has_value()) << base::utf16_to_utf8_lossy(path);
    EXPECT_EQ(result.error(), (CommandError{CommandErrorKind::ParentDirectory, p(path)}));
    EXPECT_TRUE(fake.asked.empty());
  }
}

TEST(SafeCommand, WalksEveryPrefixAndKeepsThePathAsPassed) {
  // The walk asks for the drive alone, then its root, then each longer prefix, with "." parts and
  // doubled separators dropped and every separator written as a backslash. C:b.exe goes from "C:"
  // straight to "C:b.exe", relative paths start at their first part, and UNC paths start at
  // \\server\share. program() still returns the path as passed.
  struct Case {
    std::u16string path;
    std::vector<std::u16string> asked;
  } cases[] = {
      {u"C:\\a\\.\\b.exe", {u"C:", u"C:\\", u"C:\\a", u"C:\\a\\b.exe"}},
      {u"C:/a//b.exe", {u"C:", u"C:\\", u"C:\\a", u"C:\\a\\b.exe"}},
      {u"C:b.exe", {u"C:", u"C:b.exe"}},
      {u".\\bin\\b.exe", {u".", u".\\bin", u".\\bin\\b.exe"}},
      {u"bin\\b.exe", {u"bin", u"bin\\b.exe"}},
      {u"\\\\server\\share\\b.exe", {u"\\\\server\\share", u"\\\\server\\share\\", u"\\\\server\\share\\b.exe"}},
  };
  for (const auto& c : cases) {
    FakeEntries fake;
    auto result = safe_command(p(c.path), fake.query());
    ASSERT_TRUE(result.has_value()) << base::utf16_to_utf8_lossy(c.path);
    EXPECT_EQ(fake.asked, c.asked) << base::utf16_to_utf8_lossy(c.path);
    EXPECT_EQ(result->program(), p(c.path));
    EXPECT_TRUE(result->args().empty());
    EXPECT_FALSE(result->current_dir().has_value());
  }
}

TEST(SafeCommand, OnlyNameSurrogateReparsePointsAreRefused) {
  // kDir and kReparse are the directory and reparse-point attribute bits. An entry is refused only
  // when it has the reparse attribute and a tag with the 0x20000000 bit set. The cases show that
  // either condition alone passes, and that a refusal ends the walk at that entry.
  constexpr std::uint32_t kDir = 0x10, kReparse = 0x400;
  struct Case {
    const char* name;
    std::u16string at;  // where the entry sits on the path C:\a\b\c.exe
    EntryInfo info;
    bool refused;
  } cases[] = {
      {"junction folder", u"C:\\a", {kDir | kReparse, 0xA0000003}, true},
      {"symbolic link file", u"C:\\a\\b\\c.exe", {kReparse, 0xA000000C}, true},
      {"symbolic link root", u"C:\\", {kDir | kReparse, 0xA000000C}, true},
      {"surrogate bit alone", u"C:\\a\\b", {kDir | kReparse, 0x20000000}, true},
      {"reparse point without the bit", u"C:\\a\\b", {kDir | kReparse, 0x80000017}, false},
      {"tag without the attribute", u"C:\\a", {kDir, 0xA0000003}, false},
      {"plain folder", u"C:\\a", {kDir, 0}, false},
  };
  for (const auto& c : cases) {
    FakeEntries fake;
    fake.entries[c.at] = c.info;
    auto result = safe_command(p(u"C:\\a\\b\\c.exe"), fake.query());
    EXPECT_EQ(!result.has_value(), c.refused) << c.name;
    if (!result.has_value()) {
      EXPECT_EQ(result.error(), (CommandError{CommandErrorKind::Symlink, p(u"C:\\a\\b\\c.exe")})) << c.name;
      EXPECT_EQ(fake.asked.back(), c.at) << c.name;  // the walk stops at the link
    }
  }
}

TEST(SafeCommand, ArgumentsAndFolderAreKeptInOrder) {
  FakeEntries fake;
  auto command = safe_command(p(u"C:\\x.exe"), fake.query());
  ASSERT_TRUE(command.has_value());
  // arg accepts UTF-8 text, UTF-16 text and paths, and returns the command, so calls chain.
  // Arguments keep their order, and the program is not among them.
  command->arg("--archive").arg(u"a b").arg(p(u"C:\\t")).set_current_dir(p(u"C:\\w"));
  EXPECT_EQ(command->args(), (std::vector<std::u16string>{u"--archive", u"a b", u"C:\\t"}));
  EXPECT_EQ(command->current_dir(), p(u"C:\\w"));
}

}  // namespace
}  // namespace installer

/*
 * Starts real child processes from the ARGV_ECHO_EXE helper to check run_silently. Every argument
 * must arrive as passed, a set current folder must apply, and whole 32-bit exit codes must come
 * back. A command line over kCommandLineLimit must be refused before any process starts, and a
 * missing program must fail when started. The file also runs safe_command and query_entry against
 * real files and refuses a path through a real link.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>

#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/install_error.hpp"
#include "installer/installer/src/launch.hpp"
#include "test_support/src/test_support.hpp"

namespace installer {
namespace {

using base::from_wide;
using base::OsError;
using base::os_error_text;
using base::path_to_utf16;
using base::path_to_utf8_lossy;
using base::to_wide;
using test_support::host_path;
using test_support::ScratchDir;

const std::filesystem::path kEcho = host_path(ARGV_ECHO_EXE);

// The UTF-16 units the echo child wrote, cut at each 0 unit.
std::vector<std::u16string> read_echo(const std::filesystem::path& file) {
  // Byte pairs are read little-endian into UTF-16 units. An odd trailing byte, and any units after
  // the last 0 unit, are dropped, and an empty file gives an empty list.
  const std::string bytes = test_support::read_file(file);
  std::vector<std::u16string> parts;
  std::u16string current;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(unit);
    }
  }
  return parts;
}

TEST(RunSilently, EveryArgumentArrivesAsOneAndStreamsAreTheNullDevice) {
  ScratchDir scratch;
  const std::filesystem::path out = scratch.path() / "argv.bin";
  const std::vector<std::u16string> args = {
      u"/install",
      u"/InstallDir:C:\\Program Files (x86)\\Tarvelo\\Client",
      u"",
      u"trailing\\",
      u"blank and trailing\\",
      u"two\\\\",
      u"blank two \\\\",
      u"a \"quoted\" word",
      u"\"",
      u"back\\\"quote",
      u"tab\there",
      u"--installerdata=\"x y\"",
      u"\u00e9t\u00e9 \U0001F600",
  };
  auto command = safe_command(kEcho);
  ASSERT_TRUE(command.has_value()) << to_log_text(command.error());
  // The first argument names the file the child writes to; the arguments under test follow it.
  command->arg(out);
  for (const auto& a : args) command->arg(std::u16string_view(a));
  auto code = run_silently(*command);
  ASSERT_TRUE(code.has_value()) << os_error_text(code.error());
  EXPECT_EQ(code.value(), 0u);

  // Before the arguments, the test expects four entries, "eof" then three "char", which it takes
  // to show the standard streams are the null device.
  std::vector<std::u16string> expected = {u"eof", u"char", u"char", u"char"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(read_echo(out), expected);
}

TEST(RunSilently, CurrentDirectoryIsTheChildsWhenSet) {
  ScratchDir scratch;
  auto command = safe_command(kEcho);
  ASSERT_TRUE(command.has_value());
  // The child opens "relative.bin" relative to its current folder, so the file turns up in scratch
  // only if set_current_dir took effect.
  command->arg("relative.bin").arg("x").set_current_dir(scratch.path());
  auto code = run_silently(*command);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code.value(), 0u);
  EXPECT_EQ(read_echo(scratch.path() / "relative.bin").back(), u"x");
}

TEST(RunSilently, ExitCodesComeBackWhole) {
  struct Case {
    const char* arg;
    std::uint32_t code;
    const char* status;
  } cases[] = {
      {"3", 3, "exit code: 3"},
      {"0", 0, "exit code: 0"},
      {"1618", 1618, "exit code: 1618"},
      {"0xC0000005", 0xC0000005u, "exit code: 0xc0000005"},
  };
  for (const auto& c : cases) {
    auto command = safe_command(kEcho);
    ASSERT_TRUE(command.has_value());
    // With "--exit" the child exits with the given code. 0xC0000005 must come back whole, neither
    // cut nor sign-extended, and still format as hex.
    command->arg("--exit").arg(c.arg);
    auto code = run_silently(*command);
    ASSERT_TRUE(code.has_value()) << os_error_text(code.error());
    EXPECT_EQ(code.value(), c.code);
    EXPECT_EQ(fmt_exit_status(code.value()), c.status);
  }
}

TEST(RunSilently, ACommandLineOverTheSystemLimitIsRefusedBeforeStarting) {
  ScratchDir scratch;
  const std::filesystem::path out = scratch.path() / "argv.bin";
  auto probe = safe_command(kEcho);
  ASSERT_TRUE(probe.has_value());
  probe->arg(out);
  const auto base = build_command_line(path_to_utf16(kEcho), probe->args());
  ASSERT_TRUE(base.has_value());
  // Filler without blanks adds its own length and one separator.
  const std::size_t fits = kCommandLineLimit - 1 - base->size() - 1;
  struct Case {
    std::size_t filler;
    bool starts;
  } cases[] = {{fits, true}, {fits + 1, false}, {fits + 200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filler);
    // Removing the output first lets the missing file prove that an over-limit child never ran.
    // The refusal comes back as ERROR_FILENAME_EXCED_RANGE.
    std::filesystem::remove(out);
    auto command = safe_command(kEcho);
    ASSERT_TRUE(command.has_value());
    const std::u16string filler(c.filler, u'x');
    command->arg(out).arg(std::u16string_view(filler));
    const auto line = build_command_line(path_to_utf16(kEcho), command->args());
    EXPECT_EQ(line->size() + 1, kCommandLineLimit + (c.filler - fits));
    auto code = run_silently(*command);
    if (c.starts) {
      ASSERT_TRUE(code.has_value()) << os_error_text(code.error());
      EXPECT_EQ(code.value(), 0u);
      const auto echoed = read_echo(out);
      ASSERT_FALSE(echoed.empty());
      EXPECT_EQ(echoed.back(), filler);
    } else {
      ASSERT_FALSE(code.has_value());
      EXPECT_EQ(code.error(), OsError{ERROR_FILENAME_EXCED_RANGE});
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST(RunSilently, MissingProgramPassesTheCheckButFailsToStart) {
  ScratchDir scratch;
  const std::filesystem::path missing = scratch.path() / "no such.exe";
  // A missing entry does not make safe_command refuse, so the program is accepted and the failure
  // appears only at start, as ERROR_FILE_NOT_FOUND.
  auto command = safe_command(missing);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program(), missing);
  auto code = run_silently(*command);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error(), OsError{ERROR_FILE_NOT_FOUND});
}

TEST(SafeCommand, RealPathsPass) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch.path() / "a" / "b");
  // Paths with "." or a missing folder pass. ".." is refused by its text alone, even where it
  // leads to a folder that exists.
  for (const std::filesystem::path& p : {kEcho, scratch.path() / "a" / "." / "b", scratch.path() / "a" / "missing" / "x.exe"}) {
    auto command = safe_command(p);
    ASSERT_TRUE(command.has_value()) << to_log_text(command.error());
    EXPECT_EQ(command->program(), p);
  }
  auto refused = safe_command(scratch.path() / "a" / ".." / "a" / "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_log_text(refused.error()),
            "executable path contains parent directory reference: " +
                path_to_utf8_lossy(scratch.path() / "a" / ".." / "a" / "b"));
}

TEST(SafeCommand, QueryReadsTheEntryItself) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch.path() / "dir");
  test_support::write_file(scratch.path() / "file.exe", "x");
  // query_entry reports the entry's own attributes and gives nothing for an absent path.
  const auto dir = query_entry(path_to_utf16(scratch.path() / "dir"));
  const auto file = query_entry(path_to_utf16(scratch.path() / "file.exe"));
  ASSERT_TRUE(dir && file);
  EXPECT_NE(dir->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(file->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
  EXPECT_FALSE(query_entry(path_to_utf16(scratch.path() / "absent")).has_value());
  // A bare drive is the drive's current folder.
  EXPECT_TRUE(query_entry(u"C:").has_value());
}

TEST(LaunchTexts, IllFormedPathsShowReplacementCharacters) {
  // A lone high surrogate becomes the UTF-8 replacement character (bytes EF BF BD) in the log
  // texts, while path_to_utf16 keeps the original unit.
  std::wstring odd = L"C:\\a";
  odd.push_back(wchar_t(0xD800));
  odd += L"b.exe";
  const std::filesystem::path path(odd);
  EXPECT_EQ(to_log_text(CommandError{CommandErrorKind::Symlink, path}),
            "executable path traverses a symlink: C:\\a\xEF\xBF\xBD" "b.exe");
  EXPECT_EQ(to_log_text(InstallError{InstallError::InstallFailed{path, 1}}),
            "Tarvelo install failed: C:\\a\xEF\xBF\xBD" "b.exe exited with exit code: 1");
  EXPECT_EQ(path_to_utf16(path), from_wide(odd));  // the path itself keeps its units
}

// Wine shows a Unix symbolic link to a folder only by the reparse-point
// attribute of GetFileAttributesW: an opened handle reports a plain folder and
// no reparse tag, and Wine can make neither junctions (FSCTL_SET_REPARSE_POINT
// is not supported) nor NTFS symbolic links. So the walk runs over the real
// link, and the tag Wine cannot report is added to the link's entry. (Wine's
// drive Z: is itself such a link, to "/", so only the test's link gets it.)
TEST(SafeCommand, PathThroughARealLinkIsRefused) {
  const std::wstring link = host_path(TEST_LINKS_DIR "/unix_link").wstring();
  ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  const auto seen = query_entry(from_wide(link));
  ASSERT_TRUE(seen.has_value());
  EXPECT_NE(seen->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  std::vector<std::u16string> asked;
  // Wraps the real query and records each path asked. Only for the test's own link, and only when
  // GetFileAttributesW shows the reparse bit, it adds the reparse attribute and the symbolic-link
  // tag.
  const EntryQuery with_link_tag = [&](const std::u16string& path) -> std::optional<EntryInfo> {
    asked.push_back(path);
    auto info = query_entry(path);
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    if (info && path == from_wide(link) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      info->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      info->reparse_tag = IO_REPARSE_TAG_SYMLINK;
    }
    return info;
  };
  const std::filesystem::path through = std::filesystem::path(link) / "inner" / "setup.exe";
  auto refused = safe_command(through, with_link_tag);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_log_text(refused.error()), "executable path traverses a symlink: " + path_to_utf8_lossy(through));
  EXPECT_EQ(asked.back(), from_wide(link));  // stopped at the link

  // The same walk over the link's target passes.
  const std::filesystem::path direct = host_path(TEST_LINKS_DIR "/real") / "setup.exe";
  // The same query over the link's target passes, so the link's entry alone causes the refusal.
  EXPECT_TRUE(safe_command(direct, with_link_tag).has_value());
}

}  // namespace
}  // namespace installer

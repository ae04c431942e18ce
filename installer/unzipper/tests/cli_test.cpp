/*
 * Tests unzip::parse_command_line through its three outcomes: Run with the archive and target
 * values, Help with exit code 0, and UsageError with exit code 2. Each case lists only the
 * options, and parse() puts a fixed program path in front because the parser reads the first
 * element as the program. The PrintTo overloads let gtest name a failing parameterized case by its
 * arguments. Expected texts are spelled out character for character, so any change to wording,
 * spacing, blank lines or the usage line breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/utf.hpp"
#include "installer/unzipper/src/cli.hpp"

namespace {

using unzip::CommandLine;

// The program path as the first argument; kUsage names only its last component, with every folder
// dropped.
constexpr const char16_t* kProgram = u"C:\\Program Files\\Tarvelo\\TarveloUnzipper_1.0.0.x64.exe";
const std::string kUsage = "Usage: TarveloUnzipper_1.0.0.x64.exe --archive <ARCHIVE> --target <TARGET>\n";

// Taken by value so the program path can be inserted at the front without touching the caller's
// vector.
CommandLine parse(std::vector<std::u16string> args) {
  args.insert(args.begin(), kProgram);
  return unzip::parse_command_line(args);
}

// Lossy conversion keeps gtest output printable even for strings holding unpaired surrogates.
std::string u8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }

struct RunCase {
  std::vector<std::u16string> args;
};
// Found by argument-dependent lookup; without it gtest would print each parameter as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << u8(a) << ' ';
}
class CliAccepts : public testing::TestWithParam<RunCase> {};

// Six spellings (separate value, "=", attached short, short with "=", target before archive) must
// all give the same two values, including a target with a space.
TEST_P(CliAccepts, EveryValueForm) {
  const CommandLine cl = parse(GetParam().args);
  ASSERT_EQ(cl.kind, CommandLine::Kind::Run) << cl.text;
  EXPECT_EQ(cl.args.archive, u"in.zip");
  EXPECT_EQ(cl.args.target, u"C:\\out dir");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliAccepts,
    testing::Values(RunCase{{u"--archive", u"in.zip", u"--target", u"C:\\out dir"}},
                    RunCase{{u"--archive=in.zip", u"--target=C:\\out dir"}},
                    RunCase{{u"-a", u"in.zip", u"-t", u"C:\\out dir"}},
                    RunCase{{u"-ain.zip", u"-tC:\\out dir"}},
                    RunCase{{u"-a=in.zip", u"-t=C:\\out dir"}},
                    RunCase{{u"-t", u"C:\\out dir", u"--archive", u"in.zip"}}));

// After -a, --archive, -t and --target the next argument is the value, whatever it starts with.
struct NextValueCase {
  std::vector<std::u16string> args;
  std::u16string archive;
  std::u16string target;
};
void PrintTo(const NextValueCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << u8(a) << ' ';
}
class CliNextValue : public testing::TestWithParam<NextValueCase> {};

// The values are compared through u8 so a failure prints readable text; none of these cases holds
// an unpaired surrogate that the lossy conversion could hide.
TEST_P(CliNextValue, IsTakenAsWritten) {
  const CommandLine cl = parse(GetParam().args);
  ASSERT_EQ(cl.kind, CommandLine::Kind::Run) << cl.text;
  EXPECT_EQ(u8(cl.args.archive), u8(GetParam().archive));
  EXPECT_EQ(u8(cl.args.target), u8(GetParam().target));
}

// In the last case "-a" after "-t" becomes the target value, so it is neither a second archive
// option nor a "cannot be used multiple times" error.
INSTANTIATE_TEST_SUITE_P(
    Values, CliNextValue,
    testing::Values(NextValueCase{{u"--archive", u"-small.zip", u"--target", u"C:\\t"}, u"-small.zip", u"C:\\t"},
                    NextValueCase{{u"-a", u"-small.zip", u"-t", u"C:\\t"}, u"-small.zip", u"C:\\t"},
                    NextValueCase{{u"-t", u"-", u"-a", u"x"}, u"x", u"-"},
                    NextValueCase{{u"-a", u"--target", u"-t", u"y"}, u"--target", u"y"},
                    NextValueCase{{u"--target", u"-h", u"--archive", u"--"}, u"--", u"-h"},
                    NextValueCase{{u"-a", u"--archive=z", u"-t", u"-a"}, u"--archive=z", u"-a"}));

// 0xD800 is an unpaired high surrogate; the value is compared as UTF-16 directly, since converting
// through u8 would mask a replaced character.
TEST(Cli, PathThatIsNotUnicodeSurvives) {
  const std::u16string odd = std::u16string(u"a") + char16_t(0xD800) + u".zip";
  const CommandLine cl = parse({u"-a", odd, u"-t", u"C:\\out dir"});
  ASSERT_EQ(cl.kind, CommandLine::Kind::Run);
  EXPECT_EQ(cl.args.archive, odd);
}

struct ErrorCase {
  std::vector<std::u16string> args;
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << u8(a) << ' ';
}
class CliRefuses : public testing::TestWithParam<ErrorCase> {};

// Layout: "error: " and the message, a blank line, the usage line, a blank line, then the help
// hint.
TEST_P(CliRefuses, WithMessageUsageAndHint) {
  const CommandLine cl = parse(GetParam().args);
  EXPECT_EQ(cl.kind, CommandLine::Kind::UsageError);
  EXPECT_EQ(cl.exit_code, 2);
  EXPECT_EQ(cl.text, "error: " + GetParam().message + "\n\n" + kUsage + "\nFor more information, try '--help'.\n");
}

// Traced examples: in {-a, -t, y}, "-t" becomes the archive value, so "y" is left over and
// reported as unexpected; in {--archive, x, --, -t}, "-t" after "--" is a positional argument and
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Errors, CliRefuses,
    testing::Values(
        ErrorCase{{},
                  "the following required arguments were not provided:\n  --archive <ARCHIVE>\n  --target <TARGET>"},
        ErrorCase{{u"-a", u"x"}, "the following required arguments were not provided:\n  --target <TARGET>"},
        ErrorCase{{u"-a", u"x", u"-t", u"y", u"--archive", u"z"},
                  "the argument '--archive <ARCHIVE>' cannot be used multiple times"},
        ErrorCase{{u"--archive=", u"-t", u"y"}, "a value is required for '--archive <ARCHIVE>' but none was supplied"},
        ErrorCase{{u"-t", u"", u"-a", u"x"}, "a value is required for '--target <TARGET>' but none was supplied"},
        ErrorCase{{u"-a", u"-t", u"y"}, "unexpected argument 'y' found"},
        ErrorCase{{u"--target", u"", u"-a", u"x"}, "a value is required for '--target <TARGET>' but none was supplied"},
        ErrorCase{{u"-a", u"x", u"-t"}, "a value is required for '--target <TARGET>' but none was supplied"},
        ErrorCase{{u"--version"}, "unexpected argument '--version' found"},
        ErrorCase{{u"-V", u"-a", u"x", u"-t", u"y"}, "unexpected argument '-V' found"},
        ErrorCase{{u"-a", u"x", u"-t", u"y", u"stray"}, "unexpected argument 'stray' found"},
        ErrorCase{{u"--archive", u"x", u"--", u"-t"}, "unexpected argument '-t' found"},
        // A malformed argument before the help option wins.
        ErrorCase{{u"--bogus", u"--help"}, "unexpected argument '--bogus' found"}));

// Help wins even when a bogus argument follows it ({-h, --bogus}); the CliRefuses case {--bogus,
// --help} shows that an earlier bad argument wins over help instead.
TEST(Cli, HelpWinsOverMissingAndValidOptions) {
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{u"--help"}, {u"-a", u"x", u"-t", u"y", u"-h"}, {u"-h", u"--bogus"}}) {
    const CommandLine cl = parse(args);
    ASSERT_EQ(cl.kind, CommandLine::Kind::Help);
    EXPECT_EQ(cl.exit_code, 0);
    EXPECT_EQ(cl.text, "Extract ZIP archives to a target directory\n\n" + kUsage +
                           "\nOptions:\n"
                           "  -a, --archive <ARCHIVE>  Path to the ZIP archive file\n"
                           "  -t, --target <TARGET>    Target directory to extract the archive to\n"
                           "  -h, --help               Print help\n");
  }
}

// The program path uses forward slashes here, and the usage line still shows only "renamed.exe".
TEST(Cli, UsageNamesTheProgramAsStarted) {
  const CommandLine cl = unzip::parse_command_line(std::vector<std::u16string>{u"/opt/x/renamed.exe"});
  EXPECT_NE(cl.text.find("Usage: renamed.exe --archive"), std::string::npos) << cl.text;
}

}  // namespace

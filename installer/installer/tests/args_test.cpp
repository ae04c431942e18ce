/*
 * Table-driven tests of parse_arguments, fmt_install_type and split_command_line. Each ParseCase
 * gives arguments and an optional TarveloUpdateIsMachine value, then either the expected error
 * text or the expected config fields. The loop also counts calls of the updater-id lookup, which
 * must run once on success and never on error. Separate tests pin that an empty build key is
 * refused before any argument is read and that the lookup sees the settled install type. The last
 * test pins the run-time's command-line splitting rules, case by case.
 */
#include "installer/installer/src/args.hpp"

#include <gtest/gtest.h>

#include "base/src/utf.hpp"

namespace installer {
namespace {

// A low surrogate with no high surrogate before it, so the string is not valid UTF-16 and parsing
// must refuse it.
const std::u16string kLoneSurrogate = u"x\xDC00y";

// Later fields have defaults, so a case lists fields only up to the last one it checks. Error
// cases stop at error and leave the record fields unchecked.
struct ParseCase {
  const char* name;
  std::vector<std::u16string> args;
  std::optional<std::string> env;
  // Either the error text, or the fields of the record.
  std::optional<std::string> error;
  InstallType type = InstallType::User;
  std::optional<std::string> installer_data = std::nullopt;
  std::optional<std::string> channel_id = std::nullopt;
  bool is_auto_update = false;
  bool omaha4 = false;
};

// This is the expected text whenever neither the switch nor a usable environment value settles the
// type.
const std::string kMissing =
    "must provide install type through /InstallType argument or TarveloUpdateIsMachine environment variable";

// The environment value counts only as exactly "1" or "0". With a switch present, it is ignored
// unless it is valid and disagrees: USER with "1" conflicts, MACHINE with "yes" does not. Switch
// names and values are case-sensitive, and the last valid switch wins. Argument errors are
// reported in argument order. A bad value beats a conflict wherever it appears, so the conflict is
// checked only after all arguments.
const ParseCase kCases[] = {
    {"nothing", {}, std::nullopt, kMissing},
    {"env 1", {}, "1", std::nullopt, InstallType::Machine},
    {"env 0", {}, "0", std::nullopt, InstallType::User},
    {"env true ignored", {}, "true", kMissing},
    {"env 01 ignored", {}, "01", kMissing},
    {"env empty ignored", {}, "", kMissing},
    {"env ignored, switch counts", {u"/InstallType:MACHINE"}, "yes", std::nullopt, InstallType::Machine},
    {"conflict", {u"/InstallType:USER"}, "1", "/InstallType:USER conflicts with TarveloUpdateIsMachine=MACHINE"},
    {"conflict other way", {u"/InstallType:MACHINE"}, "0",
     "/InstallType:MACHINE conflicts with TarveloUpdateIsMachine=USER"},
    {"switch agrees with env", {u"/InstallType:USER"}, "0", std::nullopt, InstallType::User},
    {"last switch wins", {u"/InstallType:MACHINE", u"/InstallType:USER"}, std::nullopt, std::nullopt,
     InstallType::User},
    {"lower-case type", {u"/InstallType:machine"}, std::nullopt, "/InstallType must be USER or MACHINE, got: machine"},
    {"empty type", {u"/InstallType:"}, std::nullopt, "/InstallType must be USER or MACHINE, got: "},
    {"switch name is case-sensitive", {u"/installtype:MACHINE"}, std::nullopt, kMissing},
    {"auto update yes", {u"/InstallType:USER", u"/IsAutoUpdate:YES"}, std::nullopt, std::nullopt, InstallType::User,
     std::nullopt, std::nullopt, true},
    {"auto update last wins", {u"/IsAutoUpdate:YES", u"/IsAutoUpdate:NO", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, std::nullopt, std::nullopt, false},
    {"auto update lower case", {u"/InstallType:USER", u"/IsAutoUpdate:yes"}, std::nullopt,
     "/IsAutoUpdate must be YES or NO, got: yes"},
    {"bad auto update before conflict", {u"/IsAutoUpdate:maybe", u"/InstallType:USER"}, "1",
     "/IsAutoUpdate must be YES or NO, got: maybe"},
    {"bad auto update after conflict", {u"/InstallType:USER", u"/IsAutoUpdate:maybe"}, "1",
     "/IsAutoUpdate must be YES or NO, got: maybe"},
    {"first bad argument wins", {u"/InstallType:x", u"/IsAutoUpdate:y"}, std::nullopt,
     "/InstallType must be USER or MACHINE, got: x"},
    {"omaha4", {u"/Omaha4", u"/InstallType:USER"}, std::nullopt, std::nullopt, InstallType::User, std::nullopt,
     std::nullopt, false, true},
    {"omaha4 lower case and longer ignored", {u"/omaha4", u"/Omaha4x", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, std::nullopt, std::nullopt, false, false},
    {"installer data alone is present and empty", {u"--installerdata=", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, ""},
    {"installer data loses all outer quotes", {u"--installerdata=\"\"a b\"\"", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, "a b"},
    {"installer data keeps inner quotes", {u"--installerdata=a\"b", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, "a\"b"},
    {"installer data of quotes only", {u"--installerdata=\"\"\"", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, ""},
    {"channel id alone is present and empty", {u"--channel-id=", u"/InstallType:USER"}, std::nullopt, std::nullopt,
     InstallType::User, std::nullopt, ""},
    {"channel id keeps quotes, last wins", {u"--channel-id=a", u"--channel-id=\"b\"", u"/InstallType:USER"},
     std::nullopt, std::nullopt, InstallType::User, std::nullopt, "\"b\""},
    {"unpaired surrogate in an ignored argument", {u"/InstallType:USER", kLoneSurrogate}, std::nullopt,
     "argument is not valid Unicode"},
    {"unpaired surrogate before a bad value", {kLoneSurrogate, u"/InstallType:bad"}, std::nullopt,
     "argument is not valid Unicode"},
    {"bad value before an unpaired surrogate", {u"/InstallType:bad", kLoneSurrogate}, std::nullopt,
     "/InstallType must be USER or MACHINE, got: bad"},
    {"non-ASCII values", {u"--channel-id=\u00e9t\u00e9 \U0001F600", u"/InstallType:USER"}, std::nullopt,
     std::nullopt, InstallType::User, std::nullopt, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
};

TEST(ParseArguments, EveryFormAndRefusal) {
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    // Every case parses with a fixed build key and exe path; the lambda counts lookups and returns
    // no updater id.
    auto result = parse_arguments(c.args, "Tarvelo", std::filesystem::path("C:/x/TarveloInstaller.exe"), c.env,
                                  [&](std::string_view, InstallType) -> std::optional<std::string> {
                                    ++lookups;
                                    return std::nullopt;
                                  });
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(to_log_text(result.error()), *c.error);
      // No lookup on refusal shows that the updater id is fetched only after parsing succeeds.
      EXPECT_EQ(lookups, 0);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << to_log_text(result.error());
    const InstallerConfig& config = result.value();
    EXPECT_EQ(config.install_type, c.type);
    EXPECT_EQ(config.installer_data, c.installer_data);
    EXPECT_EQ(config.channel_id, c.channel_id);
    EXPECT_EQ(config.is_auto_update, c.is_auto_update);
    EXPECT_EQ(config.omaha4, c.omaha4);
    EXPECT_EQ(config.build_key, "Tarvelo");
    EXPECT_EQ(config.exe_path, std::filesystem::path("C:/x/TarveloInstaller.exe"));
    // The lookup returned none, so no uid is set, and parsing itself never takes the mutex.
    EXPECT_FALSE(config.updater_uid.has_value());
    EXPECT_FALSE(config.mutex_guard.has_value());
    EXPECT_EQ(lookups, 1);
  }
}

TEST(ParseArguments, EmptyBuildKeyComesBeforeAnyArgument) {
  // The single argument is invalid Unicode, yet the error is EmptyBuildKey, proving the key is
  // checked before any argument.
  auto result = parse_arguments({kLoneSurrogate}, "", {}, "1", [](auto, auto) { return std::optional<std::string>(); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ArgsErrorKind::EmptyBuildKey);
  EXPECT_EQ(to_log_text(result.error()), "build key cannot be empty");
}

TEST(ParseArguments, UpdaterIdIsLookedUpWithTheSettledType) {
  std::string seen_key;
  std::optional<InstallType> seen_type;
  // With no switch, the value "1" settles Machine. The lookup receives the build key and that
  // type, and its answer becomes updater_uid.
  auto result = parse_arguments({}, "Tarvelo", {}, "1", [&](std::string_view key, InstallType type) {
    seen_key = key;
    seen_type = type;
    return std::optional<std::string>("uid-42");
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen_key, "Tarvelo");
  EXPECT_EQ(seen_type, InstallType::Machine);
  EXPECT_EQ(result->updater_uid, "uid-42");
}

TEST(InstallTypeText, Names) {
  EXPECT_EQ(fmt_install_type(InstallType::User), "USER");
  EXPECT_EQ(fmt_install_type(InstallType::Machine), "MACHINE");
  // The underlying values are pinned as well: User is 0 and Machine is 1.
  EXPECT_EQ(static_cast<int>(InstallType::User), 0);
  EXPECT_EQ(static_cast<int>(InstallType::Machine), 1);
}

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> argv;
};

TEST(SplitCommandLine, RunTimeRules) {
  // An empty line still yields one empty program name, and a leading blank gives an empty name
  // too. In the program name, quotes toggle and backslashes stay literal. In later arguments,
  // backslashes matter only before a quote: three backslashes then a quote, as in a\\\"b, give one
  // backslash and a literal quote, a\"b. An unterminated quote runs to the end of the line.
  const SplitCase cases[] = {
      {u"", {u""}},
      {u"prog", {u"prog"}},
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"prog  \t a\t\tb  ", {u"prog", u"a", u"b"}},
      // The program name: quotes toggle anywhere, backslashes are plain.
      {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      {u"\"C:\\dir\\\"b c", {u"C:\\dir\\b", u"c"}},
      {u"a\"b c\"d e", {u"ab cd", u"e"}},
      {u" a", {u"", u"a"}},
      // Quotes and blanks.
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"\" \"\"", {u"p", u"", u""}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      // Backslashes: literal unless before a quote; 2n -> n and a toggle, 2n+1 -> n and a quote.
      {u"p a\\b c\\\\d", {u"p", u"a\\b", u"c\\\\d"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p \"a\\\\\"", {u"p", u"a\\"}},
      {u"p \"a\\\"\"", {u"p", u"a\""}},
      {u"p trail\\", {u"p", u"trail\\"}},
      // "" inside quotes is one literal quote and quoting goes on.
      {u"p \"a\"\"b c\"", {u"p", u"a\"b c"}},
      {u"p \"\"\"\"", {u"p", u"\""}},
      {u"p \"a\"\" b\"", {u"p", u"a\" b"}},
      // Outside quotes "" opens and closes.
      {u"p a\"\"b", {u"p", u"ab"}},
      // Unpaired surrogates survive.
      {u"p x\xD800y", {u"p", u"x\xD800y"}},
  };
  for (const SplitCase& c : cases) {
    // On failure the input line is shown as UTF-8.
    EXPECT_EQ(split_command_line(c.line), c.argv) << base::utf16_to_utf8_lossy(c.line);
  }
}

}  // namespace
}  // namespace installer

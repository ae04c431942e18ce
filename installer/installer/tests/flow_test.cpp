/*
 * Checks the steps of the Windows install flow that can be tested without a real install. It
 * covers the setup program's argument list and its log rendering, the error code and user-facing
 * text recorded for each InstallError, and the ClientState registry key path. config_with builds
 * the machine-install config that each setup_arguments case then varies.
 */
#include <gtest/gtest.h>

#include "base/src/utf.hpp"
#include "installer/installer/src/windows.hpp"

namespace installer {
namespace {

// Fixes the build key and the machine install type, so only the Omaha4 flag, the installer data
// and the channel differ between cases. is_auto_update keeps its default, which the first case
// shows turns into /IsAutoUpdate:NO.
InstallerConfig config_with(bool omaha4, std::optional<std::string> data, std::optional<std::string> channel) {
  InstallerConfig config;
  config.build_key = "Tarvelo";
  config.install_type = InstallType::Machine;
  config.omaha4 = omaha4;
  config.installer_data = std::move(data);
  config.channel_id = std::move(channel);
  return config;
}

TEST(SetupArguments, FixedElementsThenTheOptionalOnesInOrder) {
  const std::filesystem::path dir = base::utf16_to_path(u"C:\\Program Files (x86)\\Tarvelo\\Client");
  // With every optional field off, only the five fixed elements come out. /InstallDir: carries the
  // folder as is, spaces included, with no quotes of its own.
  EXPECT_EQ(setup_arguments(config_with(false, std::nullopt, std::nullopt), dir),
            (std::vector<std::u16string>{u"/install", u"/InstallType:MACHINE",
                                         u"/InstallDir:C:\\Program Files (x86)\\Tarvelo\\Client", u"/KillEveryone:YES",
                                         u"/IsAutoUpdate:NO"}));
  // Installer data set to an empty string still adds "/InstallerData:" with nothing after the
  // colon, so whether the field is present decides the element, not its content. After the fixed
  // five, the order is Omaha4, then InstallerData, then ChannelId.
  auto all = config_with(true, "", "beta");
  all.is_auto_update = true;
  auto args = setup_arguments(all, dir);
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[4], u"/IsAutoUpdate:YES");
  EXPECT_EQ(args[5], u"/Omaha4");
  EXPECT_EQ(args[6], u"/InstallerData:");
  EXPECT_EQ(args[7], u"/ChannelId:beta");
}

TEST(SetupArguments, DebugListDoublesBackslashesAndEscapesQuotes) {
  // Each item is put in double quotes with its backslashes doubled and quotes escaped, and items
  // are joined by a comma and a blank. An empty list gives "[]".
  EXPECT_EQ(debug_list({u"/InstallDir:C:\\a b", u"/InstallerData:x\"y"}),
            R"(["/InstallDir:C:\\a b", "/InstallerData:x\"y"])");
  EXPECT_EQ(debug_list({}), "[]");
}

TEST(FailureRecord, CodeAndTextByKind) {
  struct Case {
    InstallError error;
    std::uint32_t code;
    std::string english;
  };
  // The '%' marks where with_code puts the error code; only the first '%' is replaced.
  const std::string unknown =
      "Installation failed with an unknown error (Error code: %). See the link below for instructions to perform an "
      "advanced reinstall.";
  auto with_code = [&](const char* code) {
    std::string s = unknown;
    s.replace(s.find('%'), 1, code);
    return s;
  };
  // Only DiskSpace, AnotherInstaller without Omaha4, and Extract get their own text and the fixed
  // codes 1003, 1005 and 1006. InstallFailed reports the child's own exit code, even 0, while
  // Mutex and InvalidContext fall back to 1, all with the unknown-error text.
  const Case cases[] = {
      {InstallError{InstallError::DiskSpace{"C:\\x", 1, 2}}, 1003,
       "Installation failed because your local hard drive is full. Run Disk Cleanup to free at least 1 gigabyte of "
       "space, then run the installer again."},
      {InstallError{InstallError::AnotherInstaller{false}}, 1005,
       "Another installer is already running. Restart your computer and then try running the installer again."},
      {InstallError{InstallError::Extract{"u.exe", 2}}, 1006, "Unable to extract the application files."},
      {InstallError{InstallError::InstallFailed{"s.exe", 3221225477u}}, 3221225477u, with_code("3221225477")},
      {InstallError{InstallError::InstallFailed{"s.exe", 0}}, 0, with_code("0")},
      {InstallError{InstallError::Mutex{"m"}}, 1, with_code("1")},
      {InstallError{InstallError::InvalidContext{"c"}}, 1, with_code("1")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_error_code(c.error), c.code);
    EXPECT_EQ(failure_user_text("en_US", c.error), c.english);
  }
}

TEST(FailureRecord, LocalizedTextKeepsThePunctuation) {
  // A German locale gives translated text with no English phrase in it, yet the " (" and ": 2). "
  // around the code are kept.
  const std::string text = failure_user_text("de", InstallError{InstallError::InstallFailed{"s.exe", 2}});
  EXPECT_NE(text.find(" (") , std::string::npos);
  EXPECT_NE(text.find(": 2). "), std::string::npos);
  EXPECT_EQ(text.find("Installation failed"), std::string::npos);
}

TEST(FailureRecord, KeyPath) {
  // The build key is joined to "Update" to form the vendor key, and the GUID part is the same for
  // every build key.
  EXPECT_EQ(client_state_key_path("Tarvelo"),
            "Software\\TarveloUpdate\\Update\\ClientState\\{5A1D7E20-93B4-4C6F-A2E8-1F0B6D3C9E47}");
}

}  // namespace
}  // namespace installer

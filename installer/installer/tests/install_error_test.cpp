/*
 * Checks the log text and the process exit code for every InstallError kind. Argument, mutex,
 * context and Io errors all exit with 1. Disk space, another installer and extraction failures
 * have codes of their own, and InstallFailed passes on the child's code.
 */
#include "installer/installer/src/install_error.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(InstallErrors, TextAndExitCodeOfEveryKind) {
  using E = InstallError;
  // DiskSpace prints both byte counts in decimal with no unit scaling, even the largest 64-bit
  // value. AnotherInstaller exits with 1618 when omaha4 is set and 1005 otherwise. An
  // InstallFailed code with the top bit set, such as 3221225477, appears as hex 0xc0000005 in the
  // text, yet the exit code stays the raw value.
  struct Case {
    InstallError error;
    std::string text;
    std::uint32_t exit_code;
  } cases[] = {
      {{E::Arguments{{ArgsErrorKind::InvalidInstallType, "machine"}}},
       "failed to parse arguments: /InstallType must be USER or MACHINE, got: machine", 1},
      {{E::Arguments{{ArgsErrorKind::NotUnicode, {}}}}, "failed to parse arguments: argument is not valid Unicode", 1},
      {{E::Mutex{"failed to create mutex: boom"}}, "failed to acquire installer mutex: failed to create mutex: boom",
       1},
      {{E::InvalidContext{"failed to resolve install directory: x"}},
       "invalid install context: failed to resolve install directory: x", 1},
      {{E::DiskSpace{"C:\\users\\me\\AppData\\Roaming", 1048571904, 18446744073709551615ull}},
       "insufficient disk space at C:\\users\\me\\AppData\\Roaming: 1048571904 bytes available, "
       "18446744073709551615 required",
       1003},
      {{E::AnotherInstaller{true}}, "another installer is already running (omaha4=true)", 1618},
      {{E::AnotherInstaller{false}}, "another installer is already running (omaha4=false)", 1005},
      {{E::Extract{"C:/t/TarveloUnzipper_1.0.0.x64.exe", 2}},
       "failed to extract application archive: C:/t/TarveloUnzipper_1.0.0.x64.exe exited with exit code: 2", 1006},
      {{E::InstallFailed{"C:/t/Tarvelo.exe", 0}}, "Tarvelo install failed: C:/t/Tarvelo.exe exited with exit code: 0",
       0},
      {{E::InstallFailed{"C:/t/Tarvelo.exe", 3221225477u}},
       "Tarvelo install failed: C:/t/Tarvelo.exe exited with exit code: 0xc0000005", 3221225477u},
      {{E::InstallFailed{"C:/t/Tarvelo.exe", 1}}, "Tarvelo install failed: C:/t/Tarvelo.exe exited with exit code: 1",
       1},
  };
  // The case's text is streamed with the exit-code check, so a failure names the failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(to_log_text(c.error), c.text);
    EXPECT_EQ(install_exit_code(c.error), c.exit_code) << c.text;
  }
}

TEST(InstallErrors, IoShowsContextThenTheSystemError) {
  // Io text is the context, then ": ", then the OS error text, which ends with the number in the
  // form " (os error 2)". Its exit code is 1, while success is 0.
  const InstallError error{InstallError::Io{"failed to run unzipper", base::OsError{2}}};
  EXPECT_EQ(to_log_text(error), "failed to run unzipper: " + base::os_error_text(base::OsError{2}));
  EXPECT_TRUE(to_log_text(error).ends_with(" (os error 2)"));
  EXPECT_EQ(install_exit_code(error), 1u);
  EXPECT_EQ(kExitSuccess, 0u);
}

}  // namespace
}  // namespace installer

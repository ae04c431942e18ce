/*
 * Turns an InstallError into its log line and into the process exit code. Both visit the kind
 * variant with one lambda per kind. install_exit_code lists only the kinds that have a code of
 * their own, and a generic lambda gives 1 to the rest: arguments, I/O, mutex and invalid context.
 */
#include "installer/installer/src/install_error.hpp"

#include "base/src/utf.hpp"
#include "installer/installer/src/launch.hpp"

namespace installer {

std::string to_log_text(const InstallError& error) {
  using E = InstallError;
  return std::visit(
      Overloaded{
          [](const E::Arguments& e) { return "failed to parse arguments: " + to_log_text(e.error); },
          [](const E::Io& e) { return e.context + ": " + base::os_error_text(e.error); },
          [](const E::Mutex& e) { return "failed to acquire installer mutex: " + e.text; },
          [](const E::InvalidContext& e) { return "invalid install context: " + e.text; },
          [](const E::DiskSpace& e) {
            return "insufficient disk space at " + e.path + ": " + std::to_string(e.available) +
                   " bytes available, " + std::to_string(e.required) + " required";
          },
          [](const E::AnotherInstaller& e) {
            // The same flag selects the exit code in install_exit_code: 1618 when set and 1005
            // otherwise, so the log line shows which one applied.
            return std::string("another installer is already running (omaha4=") + (e.omaha4 ? "true" : "false") +
                   ")";
          },
          [](const E::Extract& e) {
            // fmt_exit_status prints codes with the top bit set in hex and all others in decimal.
            return "failed to extract application archive: " + base::path_to_utf8_lossy(e.path) + " exited with " +
                   fmt_exit_status(e.exit_code);
          },
          [](const E::InstallFailed& e) {
            return "Tarvelo install failed: " + base::path_to_utf8_lossy(e.path) + " exited with " +
                   fmt_exit_status(e.exit_code);
          },
      },
      error.kind);
}

std::uint32_t install_exit_code(const InstallError& error) {
  using E = InstallError;
  return std::visit(Overloaded{
                        [](const E::DiskSpace&) -> std::uint32_t { return 1003; },
                        [](const E::AnotherInstaller& e) -> std::uint32_t { return e.omaha4 ? 1618 : 1005; },
                        [](const E::Extract&) -> std::uint32_t { return 1006; },
                        // The application installer's own code, passed through unchanged.
                        [](const E::InstallFailed& e) -> std::uint32_t { return e.exit_code; },
                        [](const auto&) -> std::uint32_t { return 1; },
                    },
                    error.kind);
}

}  // namespace installer

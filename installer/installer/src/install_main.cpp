/*
 * Runs the installer from start to end. It finds its own path, parses the arguments and the
 * machine environment variable, runs the install with logging to a folder under the user temp
 * directory, uploads the logs, and turns the outcome into an exit code. Failures before parsing
 * completes are printed to stderr only and exit with 1. A logging setup failure is only a warning,
 * and the install runs without the scoped logger. The uploads run whether or not the install
 * succeeded.
 */
#include "installer/installer/src/install_main.hpp"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#include "base/src/utf.hpp"
#include "events/src/logging.hpp"
#include "events/src/platform.hpp"
#include "inheritable_thread_local/src/inheritable.hpp"
#include "installer/installer/src/args.hpp"
#include "installer/installer/src/install_error.hpp"
#include "installer/installer/src/upload_passes.hpp"
#include "installer/installer/src/windows.hpp"
#include "installer/logging/src/drain.hpp"

namespace installer {
namespace {

// Writes the line and its newline in one fwrite, then flushes so the text appears at once even
// when the stream is buffered.
void print(std::FILE* stream, const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

base::Result<std::filesystem::path, base::OsError> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A return equal to the buffer size means the name was cut short, so the buffer doubles (260,
    // 520, 1040, ...) until the name fits. A return of 0 is an OS error.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return base::unexpected(base::last_os_error());
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t fail_before_logging(const InstallError& error) {
  print(stderr, "Error: " + to_log_text(error));
  return 1;
}

}  // namespace

std::uint32_t installer_main() {
  const std::filesystem::path log_folder = user_temp_dir() / kBuildKey;
  print(stdout, "Logging to folder: " + base::path_to_utf8_lossy(log_folder));

  auto exe_path = own_executable_path();
  if (!exe_path) {
    return fail_before_logging(
        InstallError{InstallError::Io{"failed to get current executable path", exe_path.error()}});
  }
  std::vector<std::u16string> args = process_arguments();
  std::optional<std::string> install_type_env = events::read_env_unicode("TarveloUpdateIsMachine");
  auto config = parse_arguments(std::move(args), kBuildKey, std::move(exe_path).value(), std::move(install_type_env));
  if (!config) return fail_before_logging(InstallError{InstallError::Arguments{config.error()}});

  // Copied before config is moved into run_install, because the upload after the install still
  // needs it. Without an id from the lookup, the upload uses "unknown".
  const std::string updater_id = config.value().updater_uid.value_or("unknown");

  base::Result<void, InstallError> result = [&]() -> base::Result<void, InstallError> {
    auto logging = logging::init_logging(log_folder, 5, nullptr);
    if (!logging) {
      print(stderr, "Warning: failed to initialize logging: " + to_log_text(logging.error()));
      return run_install(std::move(config).value());
    }
    auto& guard = logging.value();
    // The guard's drop (end of this scope) writes every queued record and closes the file.
    return itl::set_inheritable_scoped(events::LOGGER, guard.logger(),
                                       [cfg = std::move(config).value()]() mutable { return run_install(std::move(cfg)); });
  }();

  print(stdout, "Uploading using the updater id: " + updater_id);
  // One upload pass runs per file pattern, installer log and then trace files. Both start after
  // the logging scope above has closed.
  run_log_upload(log_folder, updater_id, kInstallerLogPattern);
  run_log_upload(log_folder, updater_id, kTraceFilePattern);

  if (result) return kExitSuccess;
  print(stderr, "Error: " + to_log_text(result.error()));
  return install_exit_code(result.error());
}

}  // namespace installer

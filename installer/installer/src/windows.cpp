/*
 * Drives one Windows install. run_install starts a trace ingestor under the user's temp directory
 * and calls install for the checked steps. When a step fails it writes a failure record to the
 * registry, then stops the ingestor. install picks the 32-bit Program Files or roaming AppData
 * folder by install type and refuses when that volume reports too little free space. It keeps the
 * installer mutex in config, unpacks the application archive with the unzipper if one ships beside
 * the exe, creates the install directory and runs the setup. Only kSetupSuccessCode counts as
 * success, and the logger is flushed before each child runs.
 */
#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <variant>

#include "base/src/fs.hpp"
#include "base/src/handle_windows.hpp"
#include "base/src/utf.hpp"
#include "events/src/logging.hpp"
#include "installer/i18n/src/locale.hpp"
#include "installer/installer/src/known_folders.hpp"
#include "installer/installer/src/mutex.hpp"
#include "installer/installer/src/registry.hpp"
#include "installer/installer/src/windows.hpp"
#include "installer/logging/src/drain.hpp"
#include "installer/logging/src/trace_channel_windows.hpp"

namespace installer {

constexpr std::string_view tarvelo_log_module = "installer::windows";

namespace {

// The reference points at a global FOLDERID constant from the Shell headers, so it stays valid for
// as long as a Folder is used.
struct Folder {
  const KNOWNFOLDERID& id;
  const char* display_name;
};

// Machine installs go under the 32-bit Program Files folder; user installs go under roaming
// AppData.
Folder space_folder(InstallType type) {
  return type == InstallType::Machine ? Folder{FOLDERID_ProgramFilesX86, "Program Files"}
                                      : Folder{FOLDERID_RoamingAppData, "AppData"};
}

// A lookup failure becomes InvalidContext naming the folder, for example "failed to get AppData
// known folder path: " followed by the cause.
base::Result<std::filesystem::path, InstallError> get_known_folder(const Folder& folder) {
  auto path = known_folder_path(folder.id);
  if (!path) {
    return base::unexpected(InstallError{InstallError::InvalidContext{
        std::string("failed to get ") + folder.display_name + " known folder path: " + to_log_text(path.error())}});
  }
  return std::move(path).value();
}

// Bytes free to the caller on the folder's volume; none when the query fails.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  const std::u16string text = base::utf8_to_utf16_lossy(base::path_to_utf8_lossy(folder));
  const std::wstring wide = base::to_wide(text);
  ULARGE_INTEGER available{};
  // Only the bytes available to the caller are requested. A failed query returns none, and install
  // then skips the space check instead of failing.
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
    (void)GetLastError();
    return std::nullopt;
  }
  return available.QuadPart;
}

// Metadata of the entry, following links, as a plain existence test.
bool entry_exists(const std::filesystem::path& path) {
  // Access 0 with every share mode and backup semantics lets directories open as well as files
  // without blocking others. Only whether the open succeeds is used.
  const base::UniqueHfile h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h.valid();
}

// Creates the directory and every missing parent; an existing one is fine.
base::Result<void, base::OsError> create_dir_all(const std::filesystem::path& dir) {
  // Only the OS error part of the failure is kept for the caller.
  if (auto made = base::create_dir_all(base::path_to_utf16(dir)); !made) return base::unexpected(made.error().os);
  return {};
}

std::string path_text(const std::filesystem::path& path) { return base::path_to_utf8_lossy(path); }
std::filesystem::path path_from_utf8(std::string_view text) {
  return base::utf16_to_path(base::utf8_to_utf16_lossy(text));
}

// The record for the updater after a failed install. Every failure in here is
// logged and swallowed.
void write_failure_record(const InstallError& error, const InstallerConfig& config) {
  // Losing the race to another installer leaves no record when config.omaha4 is set; otherwise it
  // is recorded like any other failure.
  if (const auto* another = std::get_if<InstallError::AnotherInstaller>(&error.kind); another && config.omaha4) return;
  const std::string key = client_state_key_path(config.build_key);
  const std::uint32_t code = failure_error_code(error);
  const std::string text = failure_user_text(i18n::user_ui_locale(), error);
  // The root follows the install type: HKLM for machine installs, HKCU for user installs.
  HKEY root = config.install_type == InstallType::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (std::holds_alternative<InstallError::InstallFailed>(error.kind)) {
    // A text the setup left for the updater stands.
    auto existing = read_registry_string(root, key, "InstallerResultUIString");
    // This check applies only to InstallFailed. A nonempty text already present makes the function
    // return before any of the three values is written.
    if (existing && !existing.value().empty()) return;
  }
  // The three writes are tried independently, so one failing does not stop the next.
  // InstallerResult is always 1.
  if (auto r = write_registry_dword(root, key, "InstallerResult", 1); !r) {
    EV_ERROR("failed to write InstallerResult registry value", events::kv("key", key), events::kv("error", r.error()));
  }
  if (auto r = write_registry_dword(root, key, "InstallerError", code); !r) {
    EV_ERROR("failed to write InstallerError registry value", events::kv("key", key), events::kv("error", r.error()));
  }
  if (auto r = write_registry_string(root, key, "InstallerResultUIString", text); !r) {
    EV_ERROR("failed to write InstallerResultUIString registry value", events::kv("key", key),
             events::kv("error", r.error()));
  }
  // This is logged even when some write above failed.
  EV_INFO("wrote install error to registry", events::kv("key", key), events::kv("code", code));
}

// Steps 2 to 11: everything between starting and releasing the trace capture.
base::Result<void, InstallError> install(InstallerConfig& config) {
  const Folder folder_id = space_folder(config.install_type);
  auto known = get_known_folder(folder_id);
  if (!known) return base::unexpected(std::move(known).error());

  // Only a known shortfall stops the install, and the error carries the folder, the bytes free and
  // kRequiredFreeBytes. An unknown free space lets the install continue.
  if (auto available = free_bytes(known.value()); available && *available < kRequiredFreeBytes) {
    return base::unexpected(
        InstallError{InstallError::DiskSpace{path_text(known.value()), *available, kRequiredFreeBytes}});
  }

  auto mutex = acquire_installer_mutex(config.build_key);
  if (!mutex) {
    // Another installer holding the mutex gets its own kind, carrying omaha4 for
    // write_failure_record. Any other mutex failure keeps its text.
    if (mutex.error().kind == InstallerMutexErrorKind::AnotherInstaller) {
      return base::unexpected(InstallError{InstallError::AnotherInstaller{config.omaha4}});
    }
    return base::unexpected(InstallError{InstallError::Mutex{mutex.error().text}});
  }
  // Any earlier guard is released before the new one is stored. config outlives this call, so the
  // mutex stays held until run_install's owned copy is destroyed.
  config.mutex_guard.reset();
  config.mutex_guard.emplace(std::move(mutex).value());

  const std::filesystem::path installer_folder = config.exe_path.parent_path();
  // A bare file name has an empty parent_path, so no installer folder can be derived from it.
  if (installer_folder.empty()) {
    return base::unexpected(InstallError{
        InstallError::InvalidContext{"installer path has no parent directory: " + path_text(config.exe_path)}});
  }

  const std::filesystem::path archive = installer_folder / path_from_utf8(app_archive_name());
  // A missing archive is not an error. Extraction is skipped, and the setup must already be
  // unpacked under installer_folder.
  if (entry_exists(archive)) {
    const std::filesystem::path unzipper = installer_folder / path_from_utf8(unzipper_name());
    EV_INFO("extracting application archive", events::kv("unzipper", path_text(unzipper)),
            events::kv("archive", path_text(archive)), events::kv("target", path_text(installer_folder)));
    auto command = safe_command(unzipper);
    if (!command) return base::unexpected(install_error_from_command_error(command.error()));
    // Archive and target are separate arguments, and the unzipper runs with installer_folder as
    // its working directory.
    command.value().arg("--archive").arg(archive).arg("--target").arg(installer_folder);
    command.value().set_current_dir(installer_folder);
    // An updater may kill us while the child runs: the log so far must be on disk.
    events::flush_current_logger();
    auto status = run_silently(command.value());
    if (!status) return base::unexpected(InstallError{InstallError::Io{"failed to run unzipper", status.error()}});
    // Any nonzero unzipper status is an Extract error carrying the unzipper path and that status.
    if (status.value() != 0) {
      EV_ERROR("unzipper failed", events::kv("path", path_text(unzipper)),
               events::kv("status", fmt_exit_status(status.value())));
      return base::unexpected(InstallError{InstallError::Extract{unzipper, status.value()}});
    }
    EV_INFO("extraction completed successfully");
  }

  // The setup sits at <installer folder>\app\<build key>.exe, for example C:\x\app\Tarvelo.exe for
  // the build key Tarvelo.
  const std::filesystem::path setup =
      installer_folder / L"app" / path_from_utf8(config.build_key + ".exe");

  auto install_dir = resolve_install_dir(config.install_type, config.build_key);
  if (!install_dir) {
    return base::unexpected(InstallError{
        InstallError::InvalidContext{"failed to resolve install directory: " + to_log_text(install_dir.error())}});
  }
  // The directory is created before the setup runs, and one that already exists is accepted.
  if (auto created = create_dir_all(install_dir.value()); !created) {
    return base::unexpected(InstallError{InstallError::Io{"failed to create install directory", created.error()}});
  }

  const std::vector<std::u16string> args = setup_arguments(config, install_dir.value());
  EV_INFO("running Tarvelo install", events::kv("path", path_text(setup)), events::kv("args", debug_list(args)));

  auto command = safe_command(setup);
  if (!command) return base::unexpected(install_error_from_command_error(command.error()));
  for (const auto& a : args) command.value().arg(std::u16string_view(a));
  // Flushed for the same reason as before the unzipper: the child may outlive us.
  events::flush_current_logger();
  auto status = run_silently(command.value());
  if (!status) {
    return base::unexpected(InstallError{InstallError::Io{"failed to run Tarvelo install command", status.error()}});
  }

  EV_INFO("Tarvelo install command finished", events::kv("path", path_text(setup)),
          events::kv("status", fmt_exit_status(status.value())));
  // Success is status 3, not 0. Every other status, 0 included, becomes InstallFailed, and that
  // kind also lets write_failure_record keep a text the setup left.
  if (status.value() != kSetupSuccessCode) {
    EV_ERROR("Tarvelo install failed", events::kv("path", path_text(setup)),
             events::kv("status", fmt_exit_status(status.value())));
    return base::unexpected(InstallError{InstallError::InstallFailed{setup, status.value()}});
  }
  return {};
}

}  // namespace

// GetTempPath2W is looked up once, and GetTempPathW is used where kernel32 lacks it. When the
// buffer is too small, the returned count is at least the buffer size, so the buffer grows to n +
// 1 and the call repeats. A count below the size is the length of the path, and 0 means failure.
std::filesystem::path user_temp_dir() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = get_temp_path2 ? get_temp_path2(static_cast<DWORD>(buffer.size()), buffer.data())
                                   : GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // A failure yields an empty path, which run_install still joins with the build key.
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(n + 1);
  }
}

base::Result<void, InstallError> run_install(InstallerConfig config) {
  // Declared first, so released last: the installer mutex goes after the ingestor.
  InstallerConfig owned = std::move(config);
  std::optional<logging::TraceIngestor> ingestor;
  {
    // If the ingestor fails to start, the error is only logged and the install goes on without
    // trace capture.
    auto started = logging::TraceIngestor::start(user_temp_dir() / path_from_utf8(owned.build_key));
    if (!started) {
      EV_ERROR("failed to start trace ingestor", events::kv("error", started.error()));
    } else {
      ingestor.emplace(std::move(started).value());
    }
  }

  base::Result<void, InstallError> result = install(owned);
  // The record is written while the ingestor is still running.
  if (!result) write_failure_record(result.error(), owned);

  // The ingestor is stopped explicitly here; owned, and with it the mutex guard, is destroyed only
  // after the return.
  ingestor.reset();
  return result;
}

}  // namespace installer

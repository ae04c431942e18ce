#pragma once
// The installer's command line and the record that carries its inputs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "installer/installer/src/mutex.hpp"

namespace installer {

enum class InstallType : std::uint8_t { User = 0, Machine = 1 };

// "USER" or "MACHINE".
std::string_view fmt_install_type(InstallType type) noexcept;
std::string to_log_text(InstallType type);

struct InstallerConfig {
  std::string build_key;
  std::filesystem::path exe_path;
  std::optional<std::string> installer_data;
  std::optional<std::string> channel_id;
  std::optional<std::string> updater_uid;
  std::optional<NamedMutex> mutex_guard;  // the held installer mutex, stored by the install flow
  InstallType install_type = InstallType::User;
  bool is_auto_update = false;
  bool omaha4 = false;
};

enum class ArgsErrorKind : std::uint8_t {
  NotUnicode,
  InvalidInstallType,
  InvalidIsAutoUpdate,
  EmptyBuildKey,
  InstallTypeConflict,
  MissingInstallType,
};

struct ArgsError {
  ArgsErrorKind kind;
  std::string value;                                // InvalidInstallType, InvalidIsAutoUpdate: the rest of the argument
  InstallType switch_type = InstallType::User;      // InstallTypeConflict
  InstallType environment_type = InstallType::User;  // InstallTypeConflict
  friend bool operator==(const ArgsError&, const ArgsError&) = default;
};

std::string to_log_text(const ArgsError& error);

// The updater id lookup that parse_arguments makes once the install type is settled.
using UpdaterUidLookup = std::function<std::optional<std::string>(std::string_view build_key, InstallType type)>;

// Builds the configuration from the arguments after the program name (UTF-16,
// possibly ill-formed), the build key, the program's own path and the value of
// TarveloUpdateIsMachine (none when absent or not valid Unicode).
base::Result<InstallerConfig, ArgsError> parse_arguments(std::vector<std::u16string> args, std::string_view build_key,
                                                   std::filesystem::path exe_path,
                                                   std::optional<std::string> install_type_env,
                                                   const UpdaterUidLookup& lookup_uid);

#ifdef _WIN32
// As above, with the updater id read from the registry.
base::Result<InstallerConfig, ArgsError> parse_arguments(std::vector<std::u16string> args, std::string_view build_key,
                                                   std::filesystem::path exe_path,
                                                   std::optional<std::string> install_type_env);

// This process's arguments after the program name, from GetCommandLineW.
std::vector<std::u16string> process_arguments();
#endif

// Splits a command line by the rules of the Microsoft C run-time: the program
// name first (quotes toggle, no escapes), then arguments separated by blanks
// and tabs, where 2n backslashes before a quote give n backslashes and a
// quote that toggles quoting, 2n+1 give n backslashes and a literal quote, and
// "" inside quotes is a literal quote.
std::vector<std::u16string> split_command_line(std::u16string_view line);

}  // namespace installer

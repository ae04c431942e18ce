#pragma once
// The install flow: one install from the trace capture to the failure record.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "installer/installer/src/args.hpp"
#include "installer/installer/src/install_error.hpp"
#include "installer/installer/src/launch.hpp"

namespace installer {

inline constexpr std::uint64_t kRequiredFreeBytes = 1048576000;
inline constexpr std::uint32_t kSetupSuccessCode = 3;
inline constexpr std::string_view kApplicationId = "{5A1D7E20-93B4-4C6F-A2E8-1F0B6D3C9E47}";

// Shipped file names carry the build's version.
std::string app_archive_name();
std::string unzipper_name();

InstallError install_error_from_command_error(const CommandError& error);

// The registry key of the failure record.
std::string client_state_key_path(std::string_view build_key);

// The user text of the failure record, composed in `locale`.
std::string failure_user_text(std::string_view locale, const InstallError& error);
std::uint32_t failure_error_code(const InstallError& error);

// The argument list for the application's setup.
std::vector<std::u16string> setup_arguments(const InstallerConfig& config, const std::filesystem::path& install_dir);
// "[...]" with each element in quoted form, as the records show it.
std::string debug_list(const std::vector<std::u16string>& items);

#ifdef _WIN32
// The user's temporary directory (GetTempPath2W where available).
std::filesystem::path user_temp_dir();

// Runs one install; success or the error that decides the exit code.
base::Result<void, InstallError> run_install(InstallerConfig config);
#endif

}  // namespace installer

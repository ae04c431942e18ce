#pragma once
// Where the application goes: a folder under a Windows known folder.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "installer/installer/src/args.hpp"
#include "installer/installer/src/os_error.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

namespace installer {

// The folder, then the build key, then "Client" (MACHINE) or "bin" (USER); a
// backslash goes between parts unless the text before ends in a separator.
std::u16string join_install_dir(std::u16string_view folder, std::string_view build_key, InstallType type);

#ifdef _WIN32
// The known folder's path as the system gives it, or a text beginning
// "SHGetKnownFolderPath failed: ".
Result<std::filesystem::path, std::string> known_folder_path(const KNOWNFOLDERID& id);

// Program Files (x86) for MACHINE, Roaming AppData for USER.
const KNOWNFOLDERID& known_folder_for(InstallType type) noexcept;

// The install directory; neither checked nor created. A lookup error is returned unchanged.
Result<std::filesystem::path, std::string> resolve_install_dir(InstallType type, std::string_view build_key);

using KnownFolderLookup = std::function<Result<std::filesystem::path, std::string>(const KNOWNFOLDERID&)>;
Result<std::filesystem::path, std::string> resolve_install_dir(InstallType type, std::string_view build_key,
                                                               const KnownFolderLookup& lookup);
#endif

}  // namespace installer

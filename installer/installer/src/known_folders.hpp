#pragma once
// Where the application goes: a folder under a Windows known folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "installer/installer/src/args.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

namespace installer {

// The folder, then the build key, then "Client" (MACHINE) or "bin" (USER); a
// backslash goes between parts unless the text before ends in a separator.
std::u16string join_install_dir(std::u16string_view folder, std::string_view build_key, InstallType type);

// A failed known-folder lookup: the HRESULT and its text, taken when the call
// failed (the thread's COM error information does not wait).
struct KnownFolderError {
  std::int32_t hresult = 0;
  std::string text;
  friend bool operator==(const KnownFolderError&, const KnownFolderError&) = default;
};

// "SHGetKnownFolderPath failed: " and the HRESULT text.
std::string to_log_text(const KnownFolderError& error);

#ifdef _WIN32
// The known folder's path as the system gives it.
base::Result<std::filesystem::path, KnownFolderError> known_folder_path(const KNOWNFOLDERID& id);

// Program Files (x86) for MACHINE, Roaming AppData for USER.
const KNOWNFOLDERID& known_folder_for(InstallType type) noexcept;

// The install directory; neither checked nor created. A lookup error is returned unchanged.
base::Result<std::filesystem::path, KnownFolderError> resolve_install_dir(InstallType type,
                                                                          std::string_view build_key);

using KnownFolderLookup = std::function<base::Result<std::filesystem::path, KnownFolderError>(const KNOWNFOLDERID&)>;
base::Result<std::filesystem::path, KnownFolderError> resolve_install_dir(InstallType type,
                                                                          std::string_view build_key,
                                                                          const KnownFolderLookup& lookup);
#endif

}  // namespace installer

/*
 * Windows lookups of the install directory: the known folder path from the shell, the known folder
 * for each install type, and the joined directory. resolve_install_dir takes the lookup as a
 * function; the two-argument overload binds it to known_folder_path.
 */
#include <cwchar>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/known_folders.hpp"

namespace installer {

base::Result<std::filesystem::path, KnownFolderError> known_folder_path(const KNOWNFOLDERID& id) {
  // The caller frees the buffer whether the call succeeded or not.
  base::UniqueCoTaskPtr<wchar_t> raw;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, raw.put());
  if (FAILED(hr)) {
    return base::unexpected(KnownFolderError{hr, base::hresult_text(hr, base::ComErrorInfo::Take)});
  }
  // The path is copied out up to its terminating 0 while raw still owns the buffer, which raw
  // frees when the function returns.
  return std::filesystem::path(std::wstring(raw.get(), std::wcslen(raw.get())));
}

const KNOWNFOLDERID& known_folder_for(InstallType type) noexcept {
  return type == InstallType::Machine ? FOLDERID_ProgramFilesX86 : FOLDERID_RoamingAppData;
}

base::Result<std::filesystem::path, KnownFolderError> resolve_install_dir(InstallType type,
                                                                          std::string_view build_key,
                                                                          const KnownFolderLookup& lookup) {
  auto folder = lookup(known_folder_for(type));
  if (!folder) return base::unexpected(std::move(folder).error());
  // The folder is converted to UTF-16, joined with the key and the last part, and turned back into
  // a path. A folder of "C:\Users\a\AppData\Roaming" with USER and key "X" ends in "\X\bin".
  return base::utf16_to_path(join_install_dir(base::path_to_utf16(*folder), build_key, type));
}

base::Result<std::filesystem::path, KnownFolderError> resolve_install_dir(InstallType type,
                                                                          std::string_view build_key) {
  return resolve_install_dir(type, build_key, [](const KNOWNFOLDERID& id) { return known_folder_path(id); });
}

}  // namespace installer

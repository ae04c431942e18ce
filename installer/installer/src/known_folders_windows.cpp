#include <cwchar>
#include <memory>

#include "installer/installer/src/known_folders.hpp"

namespace installer {

namespace {

struct CoTaskFreer {
  void operator()(wchar_t* p) const noexcept { CoTaskMemFree(p); }
};

}  // namespace

Result<std::filesystem::path, std::string> known_folder_path(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The caller frees the buffer whether the call succeeded or not.
  std::unique_ptr<wchar_t, CoTaskFreer> owner(raw);
  if (FAILED(hr)) return err("SHGetKnownFolderPath failed: " + hresult_error_text_with_error_info(hr));
  return std::filesystem::path(std::wstring(raw, std::wcslen(raw)));
}

const KNOWNFOLDERID& known_folder_for(InstallType type) noexcept {
  return type == InstallType::Machine ? FOLDERID_ProgramFilesX86 : FOLDERID_RoamingAppData;
}

Result<std::filesystem::path, std::string> resolve_install_dir(InstallType type, std::string_view build_key,
                                                               const KnownFolderLookup& lookup) {
  auto folder = lookup(known_folder_for(type));
  if (!folder) return err(std::move(folder).error());
  return utf16_to_path(join_install_dir(path_to_utf16(*folder), build_key, type));
}

Result<std::filesystem::path, std::string> resolve_install_dir(InstallType type, std::string_view build_key) {
  return resolve_install_dir(type, build_key, [](const KNOWNFOLDERID& id) { return known_folder_path(id); });
}

}  // namespace installer

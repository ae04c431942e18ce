// Windows side of the uploader: the folder listing and whole-file reads.
#include <windows.h>

#include <utility>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/logging/src/uploader.hpp"

namespace logging {

namespace {

IoError last_error() { return IoError{base::os_error_text(base::last_os_error())}; }

}  // namespace

std::wstring long_path(const std::filesystem::path& path) {
  // Below this a path with a file name appended still fits in MAX_PATH.
  constexpr std::size_t kLimit = 248;
  const std::wstring& text = path.native();
  if (text.size() < kLimit || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return text;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return text;
  full.resize(written);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

base::Result<std::vector<std::filesystem::path>, IoError> list_plain_files(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& keep) {
  const std::wstring pattern = long_path(folder / L"*");
  WIN32_FIND_DATAW data{};
  base::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!find) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::filesystem::path>{};
    return base::unexpected(last_error());
  }
  std::vector<std::filesystem::path> paths;
  while (true) {
    const std::wstring_view name(data.cFileName);
    const bool dots = name == L"." || name == L"..";
    const std::uint32_t tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    if (!dots && is_plain_file_entry(data.dwFileAttributes, tag) && keep(base::wide_to_utf8_lossy(name))) {
      paths.push_back(join_listed(folder, std::filesystem::path(std::wstring(name))));
    }
    if (!FindNextFileW(find.get(), &data)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      return base::unexpected(last_error());
    }
  }
  return paths;
}

base::Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  base::UniqueHfile file(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return base::unexpected(last_error());
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return base::unexpected(last_error());
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

}  // namespace logging

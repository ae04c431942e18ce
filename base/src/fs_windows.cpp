/*
 * Windows form of create_dir_all. winpath::ancestors lists the path and its parents, longest
 * first. The first loop climbs that list until a folder is created or is found to exist already.
 * The second loop then creates the skipped folders, from the shortest down to the full path. A
 * not-found code moves the climb one level up; any other failure ends the call unless the folder
 * turns out to be there.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "base/src/fs.hpp"
#include "base/src/utf.hpp"
#include "base/src/winpath.hpp"

namespace base {
namespace {

bool is_dir(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Codes that say a component on the way is missing.
bool is_not_found(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<void, CreateDirError> create_dir_all(std::u16string_view path) {
  const std::vector<std::u16string_view> chain = winpath::ancestors(path);
  OsError last;
  std::size_t made = 0;
  for (;; ++made) {
    if (made == chain.size()) return unexpected(CreateDirError{last, true});
    // The empty ancestor that winpath::ancestors gives last for a relative path stands for the
    // current folder, so it counts as existing.
    if (chain[made].empty()) break;
    const std::wstring dir = to_wide(chain[made]);
    if (CreateDirectoryW(dir.c_str(), nullptr)) break;
    last = last_os_error();
    if (is_not_found(static_cast<DWORD>(last.code))) continue;
    // Already there, perhaps made by someone else in the meantime.
    if (is_dir(dir)) break;
    return unexpected(CreateDirError{last, false});
  }
  while (made-- > 0) {
    const std::wstring dir = to_wide(chain[made]);
    if (!CreateDirectoryW(dir.c_str(), nullptr)) {
      const OsError error = last_os_error();
      if (!is_dir(dir)) return unexpected(CreateDirError{error, false});
    }
  }
  return {};
}

}  // namespace base

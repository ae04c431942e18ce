// Windows side of pruning: file times and deletion.
#include <windows.h>

#include "base/src/handle_windows.hpp"
#include "installer/logging/src/prune.hpp"

namespace logging {

namespace {

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// FileDispositionInfoEx and its flags; the headers declare them only for
// newer _WIN32_WINNT targets than this build's.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDeletePosixIgnoreReadOnly = 0x1 | 0x2 | 0x10;

bool is_not_found(std::int32_t code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The delete of last resort: POSIX semantics, read-only attribute ignored.
bool delete_ignoring_read_only(const std::filesystem::path& path) {
  const base::UniqueHfile file(CreateFileW(long_path(path).c_str(), DELETE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
  if (!file) return false;
  FILE_DISPOSITION_INFO_EX info{};
  info.Flags = kDeletePosixIgnoreReadOnly;
  return SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &info, sizeof info) != 0;
}

}  // namespace

std::int64_t system_time_ticks() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return ticks(now);
}

std::optional<std::int64_t> last_write_ticks(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return ticks(data.ftLastWriteTime);
}

bool is_held_or_gone(const base::OsError& error) {
  return error.code == ERROR_SHARING_VIOLATION || is_not_found(error.code);
}

base::Result<Deleted, IoError> delete_file_now(const std::filesystem::path& path) {
  if (DeleteFileW(long_path(path).c_str())) return Deleted::Now;
  const base::OsError error = base::last_os_error();
  if (error.code == ERROR_ACCESS_DENIED && delete_ignoring_read_only(path)) return Deleted::Now;
  if (is_not_found(error.code)) return Deleted::WasGone;
  return base::unexpected(IoError{base::os_error_text(error)});
}

}  // namespace logging

// Windows side of the log files: unshared new files, renames that replace or
// do not, the system's random source and the local clock.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "events/src/logging.hpp"
#include "installer/logging/src/drain.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {
namespace platform {

std::array<std::uint8_t, 2> random_bytes() {
  std::array<std::uint8_t, 2> bytes{};
  // BCryptGenRandom returns an NTSTATUS, where 0 is success; the null algorithm handle is what
  // BCRYPT_USE_SYSTEM_PREFERRED_RNG requires.
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // The random bytes only keep names apart; the numbers still do if this fails.
    bytes = {0, 0};
  }
  return bytes;
}

base::Result<FileHandle, base::OsError> create_new(const std::filesystem::path& path) {
  // Share mode 0 keeps other openers out while this handle lives, and rename_new fails during that
  // time, so the file must be closed before it is moved to its closed name; CREATE_NEW fails on
  // any existing name.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return base::unexpected(base::last_os_error());
  return file;
}

bool is_name_taken(const base::OsError& error) {
  // CREATE_NEW reports ERROR_FILE_EXISTS, and MoveFileExW without replacing reports
  // ERROR_ALREADY_EXISTS; both mean the name is taken.
  return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

base::Result<void, base::OsError> write_all(const FileHandle& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so each call asks for at most 1 GiB and a larger span takes
    // several rounds.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0x40000000));
    DWORD done = 0;
    if (!WriteFile(file.get(), bytes.data(), ask, &done, nullptr)) return base::unexpected(base::last_os_error());
    // Success with zero bytes written would loop forever, so it becomes ERROR_WRITE_FAULT.
    if (done == 0) return base::unexpected(base::OsError{ERROR_WRITE_FAULT});
    bytes = bytes.subspan(done);
  }
  return {};
}

base::Result<void, base::OsError> truncate_to(const FileHandle& file, std::uint64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  // SetEndOfFile cuts at the current pointer, so the pointer moves first, and it then stays at
  // `length` for the next write.
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
    return base::unexpected(base::last_os_error());
  }
  return {};
}

bool entry_exists(const std::filesystem::path& path) {
  // Any failure to read attributes, not only a missing name, reads as no entry.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

base::Result<void, base::OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return base::unexpected(base::last_os_error());
}

base::Result<void, base::OsError> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With no flags, the move fails when `to` exists and does not copy across volumes.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  return base::unexpected(base::last_os_error());
}

events::LocalTime LocalClock::now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  // The two 32-bit halves are joined into one count of 100 ns ticks, so ticks / 10,000,000 is
  // whole seconds.
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;  // 100 ns units
  const auto second = static_cast<std::int64_t>(ticks / 10'000'000);
  if (second != second_) {
    SYSTEMTIME utc, local;
    // The null time zone argument converts with the currently active zone.
    if (FileTimeToSystemTime(&now, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      cached_ = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
      second_ = second;
    } else {
      cached_ = events::local_time_now();
      // A negative second never equals a real one, since ticks are unsigned, so the next call
      // tries the conversion again.
      second_ = -1;
    }
  }
  events::LocalTime time = cached_;
  // For example, ticks 10,001,234,567 give 1,000,123 ten-thousands, so millisecond 123 of second
  // 1000.
  time.millisecond = static_cast<int>((ticks / 10'000) % 1000);
  return time;
}

}  // namespace platform
}  // namespace logging

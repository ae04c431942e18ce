// Windows side of the log files: unshared new files, renames that replace,
// the system's random source, its error messages and the local clock.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "events/src/logging.hpp"
#include "installer/logging/src/drain.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {

namespace {
HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
}  // namespace


std::optional<OsError> FileHandle::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0x40000000));
    DWORD done = 0;
    if (!WriteFile(as_handle(native_), bytes.data(), ask, &done, nullptr)) return OsError{GetLastError()};
    if (done == 0) return OsError{ERROR_WRITE_FAULT};
    bytes = bytes.subspan(done);
  }
  return std::nullopt;
}

void FileHandle::close() noexcept {
  if (native_ != kNone) CloseHandle(as_handle(std::exchange(native_, kNone)));
}

namespace platform {

std::array<std::uint8_t, 2> random_bytes() {
  std::array<std::uint8_t, 2> bytes{};
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // The random bytes only keep names apart; the numbers still do if this fails.
    bytes = {0, 0};
  }
  return bytes;
}

CreateResult create_new(const std::filesystem::path& path, FileHandle& out, OsError& error) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateResult::Exists;
    error = OsError{code};
    return CreateResult::Failed;
  }
  out = FileHandle(reinterpret_cast<std::intptr_t>(h));
  return CreateResult::Created;
}

bool entry_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  return OsError{GetLastError()};
}

MakeDirResult make_dir(const std::filesystem::path& path, OsError& error) {
  auto is_dir = [&] {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  if (is_dir() || CreateDirectoryW(path.c_str(), nullptr)) return MakeDirResult::Made;
  const DWORD code = GetLastError();
  // Someone else may have made it in the meantime.
  if (is_dir()) return MakeDirResult::Made;
  error = OsError{code};
  return code == ERROR_PATH_NOT_FOUND ? MakeDirResult::ParentMissing : MakeDirResult::Failed;
}

std::optional<OsError> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return std::nullopt;
  return OsError{GetLastError()};
}

events::LocalTime LocalClock::now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;  // 100 ns units
  const auto second = static_cast<std::int64_t>(ticks / 10'000'000);
  if (second != second_) {
    SYSTEMTIME utc, local;
    if (FileTimeToSystemTime(&now, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      cached_ = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
      second_ = second;
    } else {
      cached_ = events::local_time_now();
      second_ = -1;
    }
  }
  events::LocalTime time = cached_;
  time.millisecond = static_cast<int>((ticks / 10'000) % 1000);
  return time;
}

}  // namespace platform
}  // namespace logging

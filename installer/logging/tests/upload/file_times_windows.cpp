/*
 * Windows side of the file-time helpers: ticks are already FILETIME units, so set_write_ticks
 * splits them into low and high 32-bit halves and sets only the last-write time, and now_ticks
 * joins the halves of the precise system time.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/src/handle_windows.hpp"
#include "installer/logging/tests/upload/support.hpp"

namespace upload_test {

void set_write_ticks(const std::filesystem::path& path, std::int64_t ticks) {
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory as well, which the prune test
  // ages too.
  const base::UniqueHfile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(file) << path;
  FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &t));
}

std::int64_t now_ticks() {
  FILETIME t{};
  GetSystemTimePreciseAsFileTime(&t);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace upload_test

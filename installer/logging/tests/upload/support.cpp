/*
 * Creates a scratch folder for each test under the temp directory and removes it again, and reads,
 * writes and stamps files through the standard library and Win32 calls. Times pass as raw FILETIME
 * tick counts, so now_ticks and set_write_ticks can be combined to age a file by a tick offset.
 */
#include "installer/logging/tests/upload/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace upload_test {

ScratchDir::ScratchDir(std::string_view label) {
  // Shared by every instance in the process, so two folders with the same label get different
  // names; the process id keeps separate processes apart.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("upl-" + std::string(label) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++));
  // Clears anything left under the same name by an earlier run, so each folder starts empty.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Attributes are reset first so that read-only entries do not stop remove_all; errors from
  // opening the folder go to `ignored`.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // On failure this ASSERT returns only from this helper, not from the calling test.
  ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives no characters, so the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void set_write_ticks(const std::filesystem::path& path, std::int64_t ticks) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well as a file; the wide share mode
  // keeps other open handles from blocking the call.
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Splits the count into 32-bit halves, e.g. 0x100000002 gives low 2 and high 1; the unsigned
  // cast keeps a negative count from sign-extending into the high half.
  FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  CloseHandle(h);
}

std::int64_t now_ticks() {
  FILETIME t{};
  GetSystemTimePreciseAsFileTime(&t);
  // Joins the halves back the same way set_write_ticks splits them.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace upload_test

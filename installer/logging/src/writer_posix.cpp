// POSIX side of the log files and the local clock, for the portable build and its tests.
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "installer/logging/src/drain.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {

// Called by the owning handle when it lets go of a valid descriptor; the result of ::close is not
// looked at.
void FdTraits::close(int fd) noexcept { ::close(fd); }

namespace platform {

std::array<std::uint8_t, 2> random_bytes() {
  std::array<std::uint8_t, 2> bytes{};
  // A failed or short getrandom leaves both bytes zero, so the suffix then differs only by its
  // time part, and the file number still keeps names apart.
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes = {0, 0};
  return bytes;
}

base::Result<FileHandle, base::OsError> create_new(const std::filesystem::path& path) {
  // O_CREAT with O_EXCL fails with EEXIST when any entry already has the name, which lets
  // create_log_file try the next number; O_CLOEXEC keeps the descriptor out of child processes,
  // and the umask can narrow 0644.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file) return base::unexpected(base::last_os_error());
  return file;
}

// EEXIST is what both open with O_EXCL and renameat2 with RENAME_NOREPLACE report for a taken
// name.
bool is_name_taken(const base::OsError& error) { return error.code == EEXIST; }

base::Result<void, base::OsError> write_all(const FileHandle& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(file.get(), bytes.data(), bytes.size());
    if (done < 0) {
      // An interrupted call wrote nothing, so the same span is tried again.
      if (errno == EINTR) continue;
      return base::unexpected(base::last_os_error());
    }
    // A zero count with no error would loop forever, so it is reported as EIO.
    if (done == 0) return base::unexpected(base::OsError{EIO});
    // Partial write: asked for 10 bytes with 4 done, the next call sends the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return {};
}

base::Result<void, base::OsError> truncate_to(const FileHandle& file, std::uint64_t length) {
  const auto at = static_cast<off_t>(length);
  // ftruncate leaves the offset where it was, so lseek must move it to the new end; otherwise the
  // next write would leave a gap of zeros past `length`.
  if (::ftruncate(file.get(), at) != 0 || ::lseek(file.get(), at, SEEK_SET) != at) {
    return base::unexpected(base::last_os_error());
  }
  return {};
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still counts as an entry.
  return ::lstat(path.c_str(), &st) == 0;
}

base::Result<void, base::OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On POSIX, std::rename replaces an existing target.
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return base::unexpected(base::last_os_error());
}

base::Result<void, base::OsError> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // No open file is held against a rename here, so only a taken name stops it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return base::unexpected(base::last_os_error());
}

// localtime_r runs at most once per wall-clock second; calls within that second reuse cached_ and
// only fill in the millisecond.
events::LocalTime LocalClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != second_) {
    tm local{};
    const time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    cached_ = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
    second_ = ts.tv_sec;
  }
  events::LocalTime time = cached_;
  // For example, tv_nsec 123,456,789 gives millisecond 123.
  time.millisecond = static_cast<int>(ts.tv_nsec / 1'000'000);
  return time;
}

}  // namespace platform
}  // namespace logging

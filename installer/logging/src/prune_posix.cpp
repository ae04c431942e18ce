// POSIX side of pruning, for the portable build and its tests: file times in
// Windows ticks and deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "installer/logging/src/prune.hpp"

namespace logging {

namespace {

// Seconds from 1601-01-01 (the file-time epoch) to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600;

std::int64_t ticks(const timespec& t) {
  return (static_cast<std::int64_t>(t.tv_sec) + kEpochDifference) * kTicksPerSecond + t.tv_nsec / 100;
}

}  // namespace

std::int64_t system_time_ticks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ticks(now);
}

std::optional<std::int64_t> last_write_ticks(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ticks(st.st_mtim);
}

// Nothing holds a file against a rename here; only a file gone is expected.
bool is_held_or_gone(const base::OsError& error) { return error.code == ENOENT; }

base::Result<Deleted, IoError> delete_file_now(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return Deleted::Now;
  const base::OsError error = base::last_os_error();
  if (error.code == ENOENT) return Deleted::WasGone;
  return base::unexpected(IoError{base::os_error_text(error)});
}

}  // namespace logging

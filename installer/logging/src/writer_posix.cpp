// POSIX side of the log files and the local clock, for the portable build and its tests.
#include <fcntl.h>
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


std::optional<OsError> FileHandle::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return OsError{static_cast<std::uint32_t>(errno)};
    }
    if (done == 0) return OsError{EIO};
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return std::nullopt;
}

void FileHandle::close() noexcept {
  if (native_ != kNone) ::close(static_cast<int>(std::exchange(native_, kNone)));
}

namespace platform {

std::array<std::uint8_t, 2> random_bytes() {
  std::array<std::uint8_t, 2> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes = {0, 0};
  return bytes;
}

CreateResult create_new(const std::filesystem::path& path, FileHandle& out, OsError& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return CreateResult::Exists;
    error = OsError{static_cast<std::uint32_t>(errno)};
    return CreateResult::Failed;
  }
  out = FileHandle(fd);
  return CreateResult::Created;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

MakeDirResult make_dir(const std::filesystem::path& path, OsError& error) {
  auto is_dir = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (is_dir() || ::mkdir(path.c_str(), 0777) == 0) return MakeDirResult::Made;
  const int code = errno;
  if (is_dir()) return MakeDirResult::Made;
  error = OsError{static_cast<std::uint32_t>(code)};
  return code == ENOENT ? MakeDirResult::ParentMissing : MakeDirResult::Failed;
}

std::optional<OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return OsError{static_cast<std::uint32_t>(errno)};
}

events::LocalTime LocalClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != second_) {
    tm local{};
    const time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &local);
    cached_ = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
    second_ = ts.tv_sec;
  }
  events::LocalTime time = cached_;
  time.millisecond = static_cast<int>(ts.tv_nsec / 1'000'000);
  return time;
}

}  // namespace platform
}  // namespace logging

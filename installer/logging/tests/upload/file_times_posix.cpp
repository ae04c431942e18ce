/*
 * Converts between file-time ticks (100 ns units since 1601) and POSIX time, so upload tests can
 * age files and read the clock in one unit. set_write_ticks moves the epoch, splits the ticks into
 * seconds and nanoseconds and sets only the modification time, and now_ticks goes the other way.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "installer/logging/tests/upload/support.hpp"

namespace upload_test {
namespace {

// Seconds from 1601-01-01 (the file-time epoch) to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace

void set_write_ticks(const std::filesystem::path& path, std::int64_t ticks) {
  const std::int64_t unix_ticks = ticks - kEpochDifference * kTicksPerSecond;
  std::int64_t seconds = unix_ticks / kTicksPerSecond;
  std::int64_t rest = unix_ticks % kTicksPerSecond;
  // C++ division truncates toward zero, so negative ticks are floored by hand: unix_ticks = -1
  // gives seconds 0 and rest -1, which become seconds -1 and rest 9,999,999, that is 999,999,900
  // ns.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  // UTIME_OMIT leaves the access time unchanged, and rest * 100 turns 100 ns ticks into
  // nanoseconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(rest * 100)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path << ": " << std::strerror(errno);
}

std::int64_t now_ticks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::int64_t>(now.tv_sec) + kEpochDifference) * kTicksPerSecond + now.tv_nsec / 100;
}

}  // namespace upload_test

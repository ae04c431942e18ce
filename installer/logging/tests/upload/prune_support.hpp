#pragma once
// What the listing and pruning tests share: the two kinds' name patterns, an
// uploader for one kind, and a prune run with its warnings captured.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "installer/logging/src/prune.hpp"
#include "installer/logging/src/uploader.hpp"
#include "test_support/src/test_support.hpp"

namespace upload_test {

inline constexpr std::string_view kLogs = R"(^\d+-[0-9a-f]{4}-[0-9a-f]{8}$)";
inline constexpr std::string_view kTraces = R"(^tvl_trace_\d+-[0-9a-f]{4}-[0-9a-f]{8}$)";
inline constexpr logging::Duration kWeek{604800, 0};
inline constexpr std::int64_t kWeekTicks = 604800 * logging::kTicksPerSecond;

inline logging::Uploader make_uploader(std::string_view pattern,
                                       std::size_t max_files = logging::kDefaultMaxFiles) {
  auto builder = logging::new_uploader_builder("unknown", pattern);
  EXPECT_TRUE(builder.has_value());
  builder->max_files = max_files;
  auto built = logging::build_uploader(std::move(*builder));
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

struct PruneRun {
  std::size_t count;
  std::string err;
};

inline PruneRun prune(const logging::Uploader& uploader, const std::filesystem::path& folder,
                      const logging::Clock& clock = {}) {
  testing::internal::CaptureStderr();
  const std::size_t count = logging::prune_logs(uploader, folder, kWeek, clock);
  return {count, testing::internal::GetCapturedStderr()};
}

// Open files as a killed writer leaves them (written and closed, never
// renamed), and each one's name after a log pass and a trace pass, beside a
// closed "1-beef-65f0c2d1" written first.
struct StaleCase {
  const char* left;
  const char* after;
};
inline constexpr StaleCase kStaleCases[] = {
    {"~1-0a1b-65f0c2d1", "1-0a1b-65f0c2d1"},
    {"~3-0a1b-65f0c2d1", "2-0a1b-65f0c2d1"},  // 1 is taken by now: first free number
    {"~1-beef-65f0c2d1", "2-beef-65f0c2d1"},  // 1 already closed
    {"~tvl_trace_4-0a1b-65f0c2d1", "tvl_trace_1-0a1b-65f0c2d1"},
    {"~notes-x", "~notes-x"},                 // not one of ours
    {"~1-0a1b-65f0c2d1.bak", "~1-0a1b-65f0c2d1.bak"},
};

// Leaves the stale cases and the closed file in `dir`.
inline void write_stale_cases(const std::filesystem::path& dir) {
  test_support::write_file(dir / "1-beef-65f0c2d1", "closed before");
  for (const StaleCase& c : kStaleCases) test_support::write_file(dir / c.left, c.left);
}

// Runs a log pass's and a trace pass's recovery over what write_stale_cases
// left, and checks where each file went.
inline void expect_stale_cases_recovered(const std::filesystem::path& dir) {
  EXPECT_EQ(logging::recover_stale_files(make_uploader(kLogs), dir), 3u);
  EXPECT_EQ(logging::recover_stale_files(make_uploader(kTraces), dir), 1u);
  for (const StaleCase& c : kStaleCases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(test_support::read_file(dir / c.after), c.left);
  }
  EXPECT_EQ(test_support::read_file(dir / "1-beef-65f0c2d1"), "closed before");
}

}  // namespace upload_test

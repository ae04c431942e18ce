/*
 * Helpers for the log-upload pass tests. pass runs run_log_upload once with a fixed "unknown"
 * argument while capturing stdout and stderr. days_ago gives the tick value for that many days
 * before now, at 86400 seconds per day.
 */
#pragma once
// Running one log-upload pass with its console output captured.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "installer/installer/src/upload_passes.hpp"
#include "installer/logging/src/prune.hpp"
#include "installer/logging/tests/upload/support.hpp"

namespace passes_test {

struct Printed {
  std::string out;
  std::string err;
};

inline Printed pass(const std::filesystem::path& folder, std::string_view pattern,
                    const installer::LogUploadSettings& settings) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  installer::run_log_upload(folder, "unknown", pattern, settings);
  Printed p;
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

inline std::int64_t days_ago(int days) {
  return upload_test::now_ticks() - days * 86400LL * logging::kTicksPerSecond;
}

}  // namespace passes_test

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <regex>
#include <thread>

#include "installer/logging/src/writer.hpp"
#include "installer/logging/tests/logs/support.hpp"
#include "test_support/src/test_support.hpp"

namespace logging {
namespace {

// Killed hard while it logs, the installer leaves its open "~" file behind,
// and every complete stream in it still decompresses.
TEST(CrashSafety, EveryCompleteStreamSurvivesTerminateProcess) {
  const test_support::ScratchDir scratch("crash");
  const auto& dir = scratch.path();
  const std::filesystem::path helper(LOGS_CRASH_HELPER);
  const base::ProcessHandles process = test_support::start_process(
      helper, test_support::quote_arg(helper.wstring()) + L" " + test_support::quote_arg(dir.wstring()));
  ASSERT_TRUE(process.process) << GetLastError();

  // Kill it once the file holds at least two streams.
  std::filesystem::path open_file;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().wstring().starts_with(L"~")) open_file = entry.path();
    }
    std::error_code ec;
    if (!open_file.empty() && std::filesystem::file_size(open_file, ec) >= 2 * kStreamBytes + 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(TerminateProcess(process.process.get(), 99));
  ASSERT_EQ(test_support::wait_for_exit(process, std::chrono::seconds(30)), std::optional<DWORD>(99));

  const auto names = test_support::entry_names(dir);
  ASSERT_EQ(names.size(), 1u) << "only the open file; it never got its closed name";
  ASSERT_TRUE(std::regex_match(names[0], std::regex("^~1-[0-9a-f]{4}-[0-9a-f]{8}$"))) << names[0];
  const auto inflated = logs_test::python_inflate(dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  ASSERT_GE(inflated.sizes.size(), 2u);
  EXPECT_LE(inflated.trailing, 2 * kStreamBytes) << "at most a stream cut short by the kill";

  // The joined text is a run of whole lines in order, but for a line cut by a stream's end.
  const auto lines = test_support::split_lines(inflated.text);
  // The helper outruns the logger thread, so overflow reports come in between.
  const std::regex line(std::string("^") + logs_test::kStampPattern +
                        "(INFO heavy ([0-9]+) [0-9a-f]{160}|ERRO logger dropped messages due to channel overflow, "
                        "count: [0-9]+)$");
  long long previous = -1;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    if (!m[2].matched) continue;
    const long long n = std::stoll(m[2]);
    EXPECT_GT(n, previous);
    previous = n;
  }
}

}  // namespace
}  // namespace logging
#endif

// The channel under its real names, with a real NSIS setup on the other side
// and a second installer process that finds the channel taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "installer/logging/src/trace_channel_windows.hpp"
#include "installer/logging/tests/trace/trace_support.hpp"

namespace logging {
namespace {

using trace_test::entry_names;
using trace_test::fresh_folder;
using trace_test::is_closed_trace_name;
using trace_test::read_bytes;
using trace_test::run_and_wait;

constexpr const wchar_t* kChildVariable = L"TRACE_SECOND_INSTALLER";

std::filesystem::path own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TEST(TraceNsisSetup, RecordsSentThroughTheSystemPluginLandInOrder) {
  const auto folder = fresh_folder("nsis");
  auto started = TraceIngestor::start(folder);
  ASSERT_TRUE(std::holds_alternative<TraceIngestor>(started))
      << fmt_logging_error(std::get<LoggingError>(started));
  TraceIngestor& ingestor = std::get<TraceIngestor>(started);
  EXPECT_EQ(run_and_wait(TRACE_SENDER_SETUP, L"/S"), 0);
  ingestor.stop();

  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_closed_trace_name(names[0], 1)) << names[0];
  // The same records as in trace_sender.nsi.
  EXPECT_EQ(read_bytes(folder / names[0]),
            "(1): setup started\r\n"
            "(1a2b): Gr\xc3\xbc\xc3\x9f" "e aus Z\xc3\xbcrich, \xe6\x97\xa5\xe6\x9c\xac\r\n"
            "(ffffffff): pair \xf0\x9f\x98\x80 end\r\n"
            "(0): \r\n"
            "(ff): C:\\Program Files\\Tarvelo (x, y) \"quoted\"\r\n"
            "(10): last record\r\n");
}

TEST(TraceSecondInstaller, StartInAnotherProcessFailsWhileTheChannelRuns) {
  const auto folder = fresh_folder("second");
  auto first = TraceIngestor::start(folder);
  ASSERT_TRUE(std::holds_alternative<TraceIngestor>(first)) << fmt_logging_error(std::get<LoggingError>(first));
  ASSERT_TRUE(SetEnvironmentVariableW(kChildVariable, L"1"));
  EXPECT_EQ(run_and_wait(own_path(), L"--gtest_filter=TraceSecondInstallerChild.*"), 0);
  SetEnvironmentVariableW(kChildVariable, nullptr);
  // The first channel goes on working.
  EXPECT_EQ(run_and_wait(TRACE_WRITER, L"- 1:61"), 0);
  std::get<TraceIngestor>(first).stop();
  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_bytes(folder / names[0]), "(1): a\r\n");
}

// Runs only as the child of the test above.
TEST(TraceSecondInstallerChild, StartFailsWithCode183) {
  if (!std::getenv("TRACE_SECOND_INSTALLER")) GTEST_SKIP() << "runs as a child process only";
  auto second = TraceIngestor::start(fresh_folder("child"));
  ASSERT_TRUE(std::holds_alternative<LoggingError>(second));
  EXPECT_EQ(fmt_logging_error(std::get<LoggingError>(second)),
            "create ZARERU file mapping: " + os_error_text(OsError{183}));
}

}  // namespace
}  // namespace logging

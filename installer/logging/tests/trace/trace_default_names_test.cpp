// The channel under its real names, with a real NSIS setup on the other side
// and a second installer process that finds the channel taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/src/os_error.hpp"
#include "installer/logging/src/trace_channel_windows.hpp"
#include "installer/logging/tests/trace/trace_support.hpp"
#include "test_support/src/test_support.hpp"

namespace logging {
namespace {

using test_support::entry_names;
using test_support::read_file;
using test_support::ScratchDir;
using trace_test::is_closed_trace_name;

constexpr const wchar_t* kChildVariable = L"TRACE_SECOND_INSTALLER";

std::filesystem::path own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Runs `program` with `args` after its quoted name; its exit code, or none.
std::optional<DWORD> run(const std::filesystem::path& program, const std::wstring& args) {
  return test_support::run_and_wait(program, test_support::quote_arg(program.wstring()) + L" " + args);
}

TEST(TraceNsisSetup, RecordsSentThroughTheSystemPluginLandInOrder) {
  const ScratchDir scratch("nsis");
  const auto& folder = scratch.path();
  auto started = TraceIngestor::start(folder);
  ASSERT_TRUE(started.has_value()) << to_log_text(started.error());
  TraceIngestor& ingestor = *started;
  EXPECT_EQ(run(TRACE_SENDER_SETUP, L"/S"), std::optional<DWORD>(0));
  ingestor.stop();

  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_closed_trace_name(names[0], 1)) << names[0];
  // The same records as in trace_sender.nsi.
  EXPECT_EQ(read_file(folder / names[0]),
            "(1): setup started\r\n"
            "(1a2b): Gr\xc3\xbc\xc3\x9f" "e aus Z\xc3\xbcrich, \xe6\x97\xa5\xe6\x9c\xac\r\n"
            "(ffffffff): pair \xf0\x9f\x98\x80 end\r\n"
            "(0): \r\n"
            "(ff): C:\\Program Files\\Tarvelo (x, y) \"quoted\"\r\n"
            "(10): last record\r\n");
}

TEST(TraceSecondInstaller, StartInAnotherProcessFailsWhileTheChannelRuns) {
  const ScratchDir scratch("second");
  const auto& folder = scratch.path();
  auto first = TraceIngestor::start(folder);
  ASSERT_TRUE(first.has_value()) << to_log_text(first.error());
  // The child says what its start gave through a file: a child that skipped
  // or ran no test also exits with 0, but leaves none.
  const std::filesystem::path verdict = folder / "child-verdict.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(kChildVariable, verdict.c_str()));
  EXPECT_EQ(run(own_path(), L"--gtest_filter=TraceSecondInstallerChild.*"), std::optional<DWORD>(0));
  SetEnvironmentVariableW(kChildVariable, nullptr);
  ASSERT_TRUE(test_support::file_exists(verdict)) << "the child did not run its test";
  EXPECT_EQ(read_file(verdict), "create ZARERU file mapping: " + base::os_error_text(base::OsError{183}));
  std::filesystem::remove(verdict);
  // The first channel goes on working.
  EXPECT_EQ(run(TRACE_WRITER, L"- 1:61"), std::optional<DWORD>(0));
  first->stop();
  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(folder / names[0]), "(1): a\r\n");
}

// Runs only as the child of the test above, which names the verdict file.
TEST(TraceSecondInstallerChild, StartFailsWithCode183) {
  const wchar_t* verdict = _wgetenv(kChildVariable);
  if (!verdict) GTEST_SKIP() << "runs as a child process only";
  const ScratchDir scratch("child");
  auto second = TraceIngestor::start(scratch.path());
  test_support::write_file(verdict, second ? std::string("started") : to_log_text(second.error()));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(to_log_text(second.error()), "create ZARERU file mapping: " + base::os_error_text(base::OsError{183}));
}

}  // namespace
}  // namespace logging

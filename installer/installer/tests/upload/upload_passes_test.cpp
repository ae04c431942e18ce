// Both log-upload passes against the local log endpoint: every printed line,
// what is deleted and what stays.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "installer/installer/src/upload_passes.hpp"
#include "installer/logging/src/prune.hpp"
#include "installer/installer/tests/upload/passes_support.hpp"
#include "installer/logging/tests/upload/support.hpp"
#include "test_support/src/test_support.hpp"

namespace {

using installer::kInstallerLogPattern;
using installer::kTraceFilePattern;
using installer::LogUploadSettings;
using installer::run_log_upload;
using logging::display_path;
using test_support::file_exists;
using test_support::ScratchDir;

using passes_test::days_ago;
using passes_test::pass;
using passes_test::Printed;

// The log pass prunes the eight-day-old file and uploads the two remaining log names; the trace
// file is left to the second pass with the trace pattern, and the held file stays through both.
TEST(RunLogUpload, PrunesUploadsReportsAndDeletesWhatWasAccepted) {
  const ScratchDir dir("passes");
  const std::string token = upload_test::test_token();
  const std::string accepted = "1-0a1b-65f0c2d1";
  const std::string refused = "2-0a1b-65f0c2d1";
  const std::string old = "3-0a1b-65f0c2d1";
  const std::string open = "~4-0a1b-65f0c2d1";
  const std::string trace = "tvl_trace_1-0a1b-65f0c2d1";
  // Each file's content is its own name.
  for (const auto& n : {accepted, refused, old, open, trace}) test_support::write_file(dir.path() / n, n);
  // Back-dating the write time by eight days makes this the one file the first pass reports as
  // pruned.
  upload_test::set_write_ticks(dir.path() / old, days_ago(8));
  // A running writer's file: held unshared, so the passes leave it alone.
  base::UniqueHfile writer(CreateFileW((dir.path() / open).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer.valid());
  // The refusal comes first, the acceptance later.
  upload_test::write_plan(token, accepted + " delay 400\n" + refused + " status 500\n" + trace + " ok\n");
  // The second setting is the request timeout; none is given here, unlike the timeout test below.
  const LogUploadSettings settings{upload_test::plan_url(token), std::nullopt};

  const Printed logs = pass(dir.path(), kInstallerLogPattern, settings);
  // The refused file still counts in the uploaded total, so the total counts attempts, not
  // successes.
  EXPECT_EQ(logs.out, "Number of files pruned: 1\n"
                      "Upload failed for " + refused + ": http status 500\n"
                      "Upload succeeded for " + accepted + ": 200\n"
                      "Number of files uploaded: 2\n");
  EXPECT_EQ(logs.err, "");
  EXPECT_FALSE(file_exists(dir.path() / accepted));
  EXPECT_FALSE(file_exists(dir.path() / old));
  EXPECT_TRUE(file_exists(dir.path() / refused));
  EXPECT_TRUE(file_exists(dir.path() / open));
  EXPECT_TRUE(file_exists(dir.path() / trace));

  // The old file is already gone, so this pass prunes nothing and sends only the trace file.
  const Printed traces = pass(dir.path(), kTraceFilePattern, settings);
  EXPECT_EQ(traces.out, "Number of files pruned: 0\n"
                        "Upload succeeded for " + trace + ": 200\n"
                        "Number of files uploaded: 1\n");
  EXPECT_EQ(traces.err, "");
  EXPECT_FALSE(file_exists(dir.path() / trace));
  EXPECT_TRUE(file_exists(dir.path() / refused));
  EXPECT_TRUE(file_exists(dir.path() / open));
  // Closes the writer's handle before the scratch folder is removed at the end of the scope.
  writer.reset();
  // Every request carried the fallback updater id.
  ASSERT_EQ(upload_test::record_count(token), 3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_THAT(upload_test::record_raw(token, n),
                testing::HasSubstr("name=\"updater_id\"\r\n\r\nunknown\r\n"));
  }
}

// The handle shares reading and writing but not deletion, so the upload succeeds while the delete
// afterwards fails with a sharing violation.
TEST(RunLogUpload, AFileThatCannotBeDeletedAfterItsUploadStays) {
  const ScratchDir dir("undeletable");
  const std::string token = upload_test::test_token();
  const auto file = dir.path() / "1-0a1b-65f0c2d1";
  test_support::write_file(file, "x");
  base::UniqueHfile held(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  // No plan is written for this token, and the upload is still answered with 200.
  const Printed p = pass(dir.path(), kInstallerLogPattern, {upload_test::plan_url(token), std::nullopt});
  held.reset();
  EXPECT_EQ(p.out, "Number of files pruned: 0\nUpload succeeded for 1-0a1b-65f0c2d1: 200\nNumber of files uploaded: 1\n");
  // A failed delete is only a warning on stderr; stdout still reports the upload as a success.
  EXPECT_EQ(p.err, "Warning: failed to delete log file " + display_path(file) + ": " +
                       base::os_error_text(base::OsError{ERROR_SHARING_VIOLATION}) + "\n");
  EXPECT_TRUE(file_exists(file));
}

TEST(RunLogUpload, AFailedRequestIsPrintedOnStdoutAndKeepsTheFile) {
  const ScratchDir dir("timeout");
  const std::string token = upload_test::test_token();
  test_support::write_file(dir.path() / "tvl_trace_1-0a1b-65f0c2d1", "x");
  // The endpoint never answers this file, so only the timeout ends the request.
  upload_test::write_plan(token, "tvl_trace_1-0a1b-65f0c2d1 hang\n");
  // Seconds and nanoseconds: 1 s plus 500,000,000 ns is printed as 1.5s.
  const Printed p = pass(dir.path(), kTraceFilePattern, {upload_test::plan_url(token), logging::Duration{1, 500'000'000}});
  EXPECT_EQ(p.out, "Number of files pruned: 0\n"
                   "Upload failed for tvl_trace_1-0a1b-65f0c2d1: upload request timed out after 1.5s\n"
                   "Number of files uploaded: 1\n");
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(file_exists(dir.path() / "tvl_trace_1-0a1b-65f0c2d1"));
}

// Both the prune step and the upload step read the folder, so a missing folder yields one warning
// from each and no uploaded count.
TEST(RunLogUpload, AMissingFolderGivesBothWarnings) {
  const ScratchDir dir("missing");
  // This subfolder is never created.
  const auto gone = dir.path() / "Tarvelo";
  const std::string os_text = base::os_error_text(base::OsError{ERROR_PATH_NOT_FOUND});
  for (const auto pattern : {kInstallerLogPattern, kTraceFilePattern}) {
    const Printed p = pass(gone, pattern, {upload_test::plan_url(upload_test::test_token()), std::nullopt});
    EXPECT_EQ(p.out, "Number of files pruned: 0\n");
    EXPECT_EQ(p.err, "Warning: failed to read log directory " + display_path(gone) + ": " + os_text +
                         "\nWarning: failed to upload logs: failed to read directory " + display_path(gone) + ": " +
                         os_text + "\n");
  }
}

}  // namespace

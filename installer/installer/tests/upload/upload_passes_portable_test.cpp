// The passes' callback and their set-up failures, which need no log endpoint:
// on the file system the tests run on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "installer/installer/src/upload_passes.hpp"
#include "installer/logging/src/prune.hpp"
#include "installer/installer/tests/upload/passes_support.hpp"
#include "installer/logging/tests/upload/support.hpp"
#include "test_support/src/test_support.hpp"

namespace {

using installer::kInstallerLogPattern;
using installer::LogUploadSettings;
using installer::run_log_upload;
using test_support::file_exists;
using test_support::ScratchDir;

using passes_test::days_ago;
using passes_test::pass;
using passes_test::Printed;

TEST(RunLogUpload, SettingUpTheUploaderCanFail) {
  const ScratchDir dir("setup");
  test_support::write_file(dir.path() / "1-0a1b-65f0c2d1", "x");
  // The file is backdated 30 days so the pruning in the second pass removes it.
  upload_test::set_write_ticks(dir.path() / "1-0a1b-65f0c2d1", days_ago(30));
  // An unclosed "(" is not a valid regex. Building the uploader fails, so the pass prints exactly
  // one warning line and nothing to stdout.
  const Printed bad_pattern = pass(dir.path(), "(", {});
  EXPECT_EQ(bad_pattern.out, "");
  EXPECT_THAT(bad_pattern.err, testing::StartsWith("Warning: failed to build log uploader: invalid filename regex: "));
  EXPECT_THAT(bad_pattern.err, testing::EndsWith("\n"));
  EXPECT_EQ(std::count(bad_pattern.err.begin(), bad_pattern.err.end(), '\n'), 1);
  // Nothing was pruned: the pass ended before.
  EXPECT_TRUE(file_exists(dir.path() / "1-0a1b-65f0c2d1"));

  // A URL that does not parse still lets pruning run first.
  const Printed bad_url = pass(dir.path(), kInstallerLogPattern, {"https://local host/", std::nullopt});
  EXPECT_EQ(bad_url.out, "Number of files pruned: 1\n");
  EXPECT_EQ(bad_url.err, "Warning: failed to upload logs: invalid upload url: invalid uri character\n");
  EXPECT_FALSE(file_exists(dir.path() / "1-0a1b-65f0c2d1"));
}

// The callback alone, on a runtime of its own: its line, then the deletion.
TEST(OnFileUploaded, PrintsTheOutcomeAndDeletesOnlyAcceptedFiles) {
  // Each case gives whether the file exists first, the outcome handed in, the line expected on
  // stdout, and whether the file remains. Success deletes, and a file already gone causes no
  // error; an HTTP refusal keeps the file.
  const struct {
    const char* label;
    bool present;
    logging::UploadOutcome outcome;
    std::string out;
    bool remains;
  } cases[] = {
      {"accepted", true, logging::UploadSuccess{201}, "Upload succeeded for 5-0a1b-65f0c2d1: 201\n", false},
      {"accepted, already gone", false, logging::UploadSuccess{200}, "Upload succeeded for 5-0a1b-65f0c2d1: 200\n",
       false},
      {"refused", true, base::unexpected(logging::UploadError{logging::HttpStatus{503}}),
       "Upload failed for 5-0a1b-65f0c2d1: http status 503\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ScratchDir dir("callback");
    const auto file = dir.path() / "5-0a1b-65f0c2d1";
    if (c.present) test_support::write_file(file, "x");
    const installer::OnFileUploaded callback(dir.path());
    testing::internal::CaptureStdout();
    // The callback only builds a task; printing and deleting wait until the task runs.
    auto task = callback("5-0a1b-65f0c2d1", c.outcome);
    // Nothing is printed before the task runs.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The file's presence is unchanged here, since nothing is deleted before the task runs.
    EXPECT_TRUE(file_exists(file) == c.present);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Each case runs its task on a fresh runtime.
    auto built = net::Runtime::build();
    ASSERT_TRUE(built.has_value());
    auto runtime = std::move(*built);
    bool done = false;
    task->start(*runtime, [&] { done = true; });
    runtime->run();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // done shows the task's completion callback fired during run().
    EXPECT_TRUE(done);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, "");
    // Stderr stays empty in every case, including the refused upload.
    EXPECT_EQ(file_exists(file), c.remains);
  }
}

}  // namespace

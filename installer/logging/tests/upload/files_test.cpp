// Pruning, recovery of open files and the pass's file choice on the file
// system the tests run on: the host's natively, drive Z: under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/src/os_error.hpp"
#include "installer/logging/src/prune.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/src/writer.hpp"
#include "installer/logging/tests/upload/prune_support.hpp"
#include "installer/logging/tests/upload/support.hpp"
#include "test_support/src/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace logging;
using test_support::entry_names;
using test_support::file_exists;
using test_support::ScratchDir;
using test_support::write_file;
using namespace upload_test;
// A day in 100 ns ticks: 86,400 × 10,000,000 = 864,000,000,000.
constexpr std::int64_t kDayTicks = 86400 * kTicksPerSecond;

// The OS error of a path with a missing folder on the way.
base::OsError not_found() {
#ifdef _WIN32
  return base::OsError{ERROR_PATH_NOT_FOUND};
#else
  return base::OsError{ENOENT};
#endif
}

// Each file holds its own name, and its time is set after writing, because writing would update it
// again.
void write_aged(const std::filesystem::path& file, std::int64_t ticks) {
  write_file(file, file.filename().string());
  upload_test::set_write_ticks(file, ticks);
}

// ---- Pruning ------------------------------------------------------------------------------

TEST(PruneOnDisk, DeletesEveryFileOfTheKindOlderThanAWeekAndCountsIt) {
  const ScratchDir dir("prune-age");
  // A fixed clock makes the ages exact to the tick.
  constexpr std::int64_t now = 133'500'000'000'000'000;
  write_aged(dir.path() / "1-0a1b-65f0c2d1", now - kWeekTicks);               // exactly a week: kept
  write_aged(dir.path() / "2-0a1b-65f0c2d1", now - kWeekTicks - 1);           // a week and 100 ns
  write_aged(dir.path() / "3-0a1b-65f0c2d1", now - 30 * kDayTicks);
  write_aged(dir.path() / "4-0a1b-65f0c2d1", now - kDayTicks);                // young
  write_aged(dir.path() / "5-0a1b-65f0c2d1", now + kWeekTicks);               // written in the future
  write_aged(dir.path() / "~6-0a1b-65f0c2d1", now - 30 * kDayTicks);          // open
  write_aged(dir.path() / "tvl_trace_1-0a1b-65f0c2d1", now - 30 * kDayTicks);  // the other kind
  std::filesystem::create_directory(dir.path() / "7-0a1b-65f0c2d1");
  upload_test::set_write_ticks(dir.path() / "7-0a1b-65f0c2d1", now - 30 * kDayTicks);

  // Only files 2 and 3 are older than a week. The file exactly a week old, the one from the
  // future, the open '~' file, the trace file and the directory all stay.
  const PruneRun run = prune(make_uploader(kLogs), dir.path(), [&] { return now; });
  EXPECT_EQ(run.count, 2u);
  EXPECT_EQ(run.err, "");
  // The expected names are in byte order, with '~' after 't'.
  EXPECT_THAT(entry_names(dir.path()),
              testing::ElementsAre("1-0a1b-65f0c2d1", "4-0a1b-65f0c2d1", "5-0a1b-65f0c2d1", "7-0a1b-65f0c2d1",
                                   "tvl_trace_1-0a1b-65f0c2d1", "~6-0a1b-65f0c2d1"));
}

TEST(PruneOnDisk, CountsEachDeletionOfAFullFolder) {
  const ScratchDir dir("prune-count");
  // Eight days before the real clock, since this prune runs without a fixed time.
  const std::int64_t old = upload_test::now_ticks() - 8 * kDayTicks;
  for (int n = 1; n <= 25; ++n) write_aged(dir.path() / ("tvl_trace_" + std::to_string(n) + "-0a1b-65f0c2d1"), old);
  write_aged(dir.path() / "tvl_trace_26-0a1b-65f0c2d1", upload_test::now_ticks());
  const PruneRun run = prune(make_uploader(kTraces), dir.path());
  EXPECT_EQ(run.count, 25u);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(entry_names(dir.path()), testing::ElementsAre("tvl_trace_26-0a1b-65f0c2d1"));
}

// A missing folder does not fail the prune: it returns a warning line ending in a newline, with a
// count of 0.
TEST(PruneOnDisk, AMissingFolderWarnsAndCountsNothing) {
  const ScratchDir dir("prune-missing");
  const auto gone = dir.path() / "gone";
  const PruneRun run = prune(make_uploader(kLogs), gone);
  EXPECT_EQ(run.count, 0u);
  EXPECT_EQ(run.err, "Warning: failed to read log directory " + display_path(gone) + ": " +
                         base::os_error_text(not_found()) + "\n");
}

// ---- Open files left by a killed run --------------------------------------------------------

TEST(RecoverOnDisk, MovesOpenFilesOfTheKindToTheFirstFreeClosedName) {
  const ScratchDir dir("recover");
  // After recovery the folder holds 7 entries, and a second run finds no open file of the kind
  // left to move.
  write_stale_cases(dir.path());
  expect_stale_cases_recovered(dir.path());
  EXPECT_EQ(entry_names(dir.path()).size(), 7u);
  // Nothing is left to take up.
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 0u);
}

TEST(RecoverOnDisk, RecoveredOldFilesArePrunedLikeAnyOther) {
  const ScratchDir dir("recover-old");
  // The rename keeps the write time, so the eight-day-old recovered file is pruned and the new one
  // stays.
  write_aged(dir.path() / "~1-0a1b-65f0c2d1", upload_test::now_ticks() - 8 * kDayTicks);
  write_aged(dir.path() / "~2-0a1b-65f0c2d1", upload_test::now_ticks());
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 2u);
  EXPECT_EQ(prune(make_uploader(kLogs), dir.path()).count, 1u);
  EXPECT_THAT(entry_names(dir.path()), testing::ElementsAre("2-0a1b-65f0c2d1"));
}

// A writer's file closed by a kill, never renamed, is taken up on the next run.
TEST(RecoverOnDisk, AFileAWriterLeftOpenIsTakenUp) {
  const ScratchDir dir("recover-kill");
  auto created = create_log_file(dir.path(), "");
  ASSERT_TRUE(created.has_value());
  LogFile& file = *created;
  const std::uint8_t text[] = {'l', 'o', 'g'};
  ASSERT_TRUE(append_to_log_file(file, text));
  // Closing the handle without finishing leaves the file under its '~' name.
  file.handle.reset();  // what a kill does: closed, never renamed
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 1u);
  // The recovered name is the open file's name without its leading '~'.
  EXPECT_EQ(test_support::read_file(dir.path() / file.open_path.filename().string().substr(1)), "log");
  EXPECT_FALSE(file_exists(file.open_path));
}

// ---- The pass's file choice ---------------------------------------------------------------

std::vector<std::string> names_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.filename().string());
  return names;
}

// Gives names of the log kind, for example name(3) is "3-0a1b-65f0c2d1".
std::string name(int n) { return std::to_string(n) + "-0a1b-65f0c2d1"; }

TEST(ChooseUploadFiles, TheFirstTenMatchingPlainFilesByTheBytesOfTheirNames) {
  const ScratchDir dir("choose");
  // Written in reverse, so creation order is not the order expected. By bytes, "10" to "12" come
  // before "2", so 8 and 9 fall outside the first ten.
  for (int i = 12; i >= 1; --i) write_file(dir.path() / name(i), "x");
  write_file(dir.path() / ("~" + name(13)), "open");
  write_file(dir.path() / ("tvl_trace_" + name(1)), "trace");
  std::filesystem::create_directory(dir.path() / name(0));
  const auto chosen = choose_upload_files(make_uploader(kLogs), dir.path());
  ASSERT_TRUE(chosen.has_value()) << to_log_text(chosen.error());
  EXPECT_THAT(names_of(*chosen), testing::ElementsAre(name(1), name(10), name(11), name(12), name(2), name(3),
                                                      name(4), name(5), name(6), name(7)));
  // Chosen entries are full paths inside the folder, not bare names.
  for (const auto& path : *chosen) EXPECT_EQ(path.parent_path(), dir.path());
}

TEST(ChooseUploadFiles, TakesAtMostMaxFilesAndAllWhenFewer) {
  const ScratchDir dir("choose-max");
  for (const char* n : {"tvl_trace_3-0a1b-65f0c2d1", "tvl_trace_1-ffff-00000000", "tvl_trace_1-0a1b-65f0c2d1"}) {
    write_file(dir.path() / n, "x");
  }
  // By bytes, "tvl_trace_1-0a1b" < "tvl_trace_1-ffff" < "tvl_trace_3", so a maximum of 2 takes the
  // first two. The log kind matches none of these names.
  auto two = choose_upload_files(make_uploader(kTraces, 2), dir.path());
  ASSERT_TRUE(two.has_value());
  EXPECT_THAT(names_of(*two), testing::ElementsAre("tvl_trace_1-0a1b-65f0c2d1", "tvl_trace_1-ffff-00000000"));
  auto all = choose_upload_files(make_uploader(kTraces), dir.path());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  auto none = choose_upload_files(make_uploader(kLogs), dir.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(ChooseUploadFiles, AMissingFolderIsAReadDirectoryError) {
  const ScratchDir dir("choose-missing");
  const auto gone = dir.path() / "gone";
  const auto chosen = choose_upload_files(make_uploader(kLogs), gone);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(to_log_text(chosen.error()),
            "failed to read directory " + display_path(gone) + ": " + base::os_error_text(not_found()));
  // The pass reports the same, before anything else.
  const auto passed = upload_logs(make_uploader(kLogs), gone);
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(to_log_text(passed.error()), to_log_text(chosen.error()));
}

// A URL with a space and a boundary with a line feed are both refused while the upload is being
// set up, before the callback is ever called.
TEST(UploadPass, SetUpFailuresComeBeforeAnyFileIsRead) {
  const ScratchDir dir("pass-refused");
  write_file(dir.path() / name(1), "x");
  struct Case {
    const char* label;
    std::string url;
    std::string boundary;
    std::string error;
  };
  const Case cases[] = {
      {"bad url", "https://local host/x", "B", "invalid upload url: invalid uri character"},
      {"line feed in the boundary", "https://localhost:1/x", "a\nb",
       "invalid header value: failed to parse header value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto builder = new_uploader_builder("unknown", kLogs);
    ASSERT_TRUE(builder.has_value());
    builder->set_upload_url(c.url).set_boundary(c.boundary);
    bool called = false;
    set_upload_callback(*builder, [&](std::string_view, UploadOutcome) -> std::unique_ptr<UploadTask> {
      called = true;
      return nullptr;
    });
    const auto uploader = build_uploader(std::move(*builder));
    ASSERT_TRUE(uploader.has_value());
    const auto passed = upload_logs(*uploader, dir.path());
    ASSERT_FALSE(passed.has_value());
    EXPECT_EQ(to_log_text(passed.error()), c.error);
    EXPECT_FALSE(called);
  }
  // The file is still there, so the refused passes neither uploaded nor removed it.
  EXPECT_TRUE(file_exists(dir.path() / name(1)));
}

}  // namespace

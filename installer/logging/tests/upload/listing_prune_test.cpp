// Listing and pruning against the real file system under Wine.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "installer/logging/src/prune.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/tests/upload/prune_support.hpp"
#include "installer/logging/tests/upload/support.hpp"
#include "test_support/src/test_support.hpp"

namespace {

using namespace logging;
using test_support::ScratchDir;
using namespace upload_test;

// Formats a Win32 error code the same way the code under test reports OS errors, so expected
// messages are built from the error code instead of a copied string.
std::string os_text(DWORD code) { return base::os_error_text(base::OsError{static_cast<std::int32_t>(code)}); }

// Lists the folder with the uploader's pattern and returns only the file names; a failed listing
// is recorded as a test failure.
std::vector<std::wstring> listed_names(const Uploader& uploader, const std::filesystem::path& folder) {
  auto listed = list_log_files(uploader, folder);
  EXPECT_TRUE(listed.has_value());
  std::vector<std::wstring> names;
  for (const auto& p : listed.value()) names.push_back(p.filename().wstring());
  // Sorted so expectations don't depend on enumeration order; plain code-unit order puts a digit
  // before 't' and 't' before '~', which is why the loose-pattern list below ends with the tilde
  // names.
  std::sort(names.begin(), names.end());
  return names;
}

// Both folders have names that match the log and trace patterns, so only the plain-file rule can
// keep them out of every listing below.
TEST(ListLogFiles, TakesMatchingPlainFilesOnly) {
  const ScratchDir dir("list");
  for (const char* name : {"1-0a1b-65f0c2d1", "20-ffff-00000000", "~3-0a1b-65f0c2d1", "tvl_trace_1-0a1b-65f0c2d1",
                           "~tvl_trace_2-0a1b-65f0c2d1", "notes.txt", "1-0a1b-65f0c2d1.bak"}) {
    test_support::write_file(dir.path() / name, "x");
  }
  std::filesystem::create_directory(dir.path() / "5-0a1b-65f0c2d1");
  std::filesystem::create_directory(dir.path() / "tvl_trace_5-0a1b-65f0c2d1");

  // Only the anchored log names pass: the leading tilde, the trace prefix and the .bak suffix each
  // break the anchors.
  EXPECT_THAT(listed_names(make_uploader(kLogs), dir.path()),
              testing::ElementsAre(L"1-0a1b-65f0c2d1", L"20-ffff-00000000"));
  EXPECT_THAT(listed_names(make_uploader(kTraces), dir.path()), testing::ElementsAre(L"tvl_trace_1-0a1b-65f0c2d1"));
  // A search, not a whole-name match.
  EXPECT_THAT(listed_names(make_uploader("0a1b"), dir.path()),
              testing::ElementsAre(L"1-0a1b-65f0c2d1", L"1-0a1b-65f0c2d1.bak", L"tvl_trace_1-0a1b-65f0c2d1",
                                   L"~3-0a1b-65f0c2d1", L"~tvl_trace_2-0a1b-65f0c2d1"));
}

TEST(ListLogFiles, JoinsTheFolderAsGiven) {
  const ScratchDir dir("join");
  test_support::write_file(dir.path() / "7-0a1b-65f0c2d1", "");
  const std::wstring plain = dir.path().wstring();
  // The same folder is given bare, with a trailing backslash and with a trailing slash; the listed
  // path must keep the folder text as given and add a backslash only when no separator ends it, so
  // a forward slash is not rewritten.
  for (const std::wstring& folder : {plain, plain + L"\\", plain + L"/"}) {
    auto listed = list_log_files(make_uploader(kLogs), folder);
    // Asserted so a wrong count stops the loop before the [0] index below.
    ASSERT_EQ(listed.value().size(), 1u);
    const std::wstring expected =
        folder + (folder.back() == L'\\' || folder.back() == L'/' ? L"" : L"\\") + L"7-0a1b-65f0c2d1";
    EXPECT_EQ(listed.value()[0].wstring(), expected);
  }
}

TEST(ListLogFiles, EmptyFolderIsNoErrorAndAMissingOneFails) {
  const ScratchDir dir("empty");
  // A folder that exists but holds nothing lists as success with no names; only the missing folder
  // below is an error, carrying the system's path-not-found text.
  EXPECT_TRUE(listed_names(make_uploader(kLogs), dir.path()).empty());
  auto missing = list_log_files(make_uploader(kLogs), dir.path() / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, os_text(ERROR_PATH_NOT_FOUND));
}

TEST(LongPath, TakesTheVerbatimFormFrom248Units) {
  // A 300-unit name pushes every case but the first past the long-path threshold; the first stays
  // at 111 units and comes back unchanged.
  const std::wstring name(300, L'n');
  const std::wstring short_path = L"C:\\users\\x\\" + std::wstring(100, L's');
  const struct {
    std::wstring in;
    std::wstring out;
  } cases[] = {
      {short_path, short_path},
      {L"C:\\a\\" + name, L"\\\\?\\C:\\a\\" + name},
      {L"C:/a/" + name, L"\\\\?\\C:\\a\\" + name},
      {L"C:\\a\\.\\b\\..\\" + name, L"\\\\?\\C:\\a\\" + name},
      {L"\\\\server\\share\\" + name, L"\\\\?\\UNC\\server\\share\\" + name},
      {L"\\\\?\\C:\\a\\" + name, L"\\\\?\\C:\\a\\" + name},
  };
  // Long inputs come back with the verbatim prefix, forward slashes turned into backslashes, '.'
  // and '..' resolved, a UNC share moved under the UNC prefix, and an already verbatim path left
  // as it is.
  for (const auto& c : cases) EXPECT_EQ(long_path(c.in), c.out);
}

// Paths beyond MAX_PATH: created here through the "\\?\" form, used by the
// uploader in their plain form.
TEST(ListLogFiles, FoldersBeyondMaxPathWork) {
  const ScratchDir dir("long");
  std::filesystem::path deep = dir.path();
  std::vector<std::wstring> created;
  // Appends 60-unit folder names until the path is at least 300 units long; each level is created
  // through the verbatim form because the plain path is past MAX_PATH.
  while (deep.native().size() < 300) {
    deep /= std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.native()).c_str(), nullptr));
    // Kept with its prefix so the cleanup at the end can remove the levels deepest first.
    created.push_back(L"\\\\?\\" + deep.native());
  }
  const auto old_file = deep / "1-0a1b-65f0c2d1";
  const auto new_file = deep / "2-0a1b-65f0c2d1";
  for (const auto& f : {old_file, new_file}) {
    // The handle closes at the end of each loop turn, after the old file's write time has been set
    // through it.
    const base::UniqueHfile h(
        CreateFileW((L"\\\\?\\" + f.native()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(h.valid());
    if (f == old_file) {
      // Eight days back, one day past the week the prune below allows.
      const std::int64_t t = upload_test::now_ticks() - 8 * 86400 * kTicksPerSecond;
      // FILETIME holds the 64-bit tick count as its low and high 32-bit halves.
      FILETIME ft{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32)};
      SetFileTime(h.get(), nullptr, nullptr, &ft);
    }
  }
  const Uploader uploader = make_uploader(kLogs);
  // The plain deep path goes in, so listing, reading and pruning must each cope with the length on
  // their own.
  auto listed = list_log_files(uploader, deep);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  auto read = read_whole_file(new_file);
  EXPECT_TRUE(read.has_value());
  testing::internal::CaptureStderr();
  EXPECT_EQ(prune_logs(uploader, deep, kWeek), 1u);
  // Empty stderr shows the old file was deleted without any warning being printed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + old_file.native()).c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW((L"\\\\?\\" + new_file.native()).c_str());
  // Reverse order removes each child folder before its parent, since RemoveDirectoryW removes only
  // empty folders.
  for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
}

TEST(PruneLogs, DeletesOnlyFilesOlderThanTheMaximumAge) {
  // A fixed write time keeps the cases independent of the real clock; the injected clock returns
  // each case's now instead.
  constexpr std::int64_t t0 = 133'500'000'000'000'000;
  const struct {
    const char* label;
    std::int64_t now;
    bool deleted;
  } cases[] = {
      {"exactly a week", t0 + kWeekTicks, false},
      {"a week and 100 ns", t0 + kWeekTicks + 1, true},
      {"written in the future", t0 - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh folder, so a deletion in one can't affect the next.
    const ScratchDir dir("age");
    const auto file = dir.path() / "1-0a1b-65f0c2d1";
    test_support::write_file(file, "old");
    upload_test::set_write_ticks(file, t0);
    // Exactly a week old is kept, one tick more is deleted, and a write time later than now is
    // kept.
    const PruneRun run = prune(make_uploader(kLogs), dir.path(), [&] { return c.now; });
    EXPECT_EQ(run.count, c.deleted ? 1u : 0u);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test_support::file_exists(file), !c.deleted);
  }
}

TEST(PruneLogs, LeavesOpenFilesFoldersAndTheOtherKindAlone) {
  const ScratchDir dir("kinds");
  // Thirty days back, well past the week.
  const std::int64_t old = upload_test::now_ticks() - 30 * 86400 * kTicksPerSecond;
  // Only the first two should go: the tilde name is still an open file, the trace name is the
  // other kind, and the last gets a fresh time below.
  const char* names[] = {"1-0a1b-65f0c2d1", "2-0a1b-65f0c2d1", "~3-0a1b-65f0c2d1", "tvl_trace_1-0a1b-65f0c2d1",
                         "4-0a1b-65f0c2d1"};
  for (const char* name : names) {
    test_support::write_file(dir.path() / name, name);
    upload_test::set_write_ticks(dir.path() / name, old);
  }
  upload_test::set_write_ticks(dir.path() / "4-0a1b-65f0c2d1", upload_test::now_ticks());
  // An old folder whose name matches the log pattern, to show that folders are never pruned.
  std::filesystem::create_directory(dir.path() / "5-0a1b-65f0c2d1");
  upload_test::set_write_ticks(dir.path() / "5-0a1b-65f0c2d1", old);

  const PruneRun run = prune(make_uploader(kLogs), dir.path());
  EXPECT_EQ(run.count, 2u);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(test_support::file_exists(dir.path() / "1-0a1b-65f0c2d1"));
  EXPECT_FALSE(test_support::file_exists(dir.path() / "2-0a1b-65f0c2d1"));
  for (const char* kept : {"~3-0a1b-65f0c2d1", "tvl_trace_1-0a1b-65f0c2d1", "4-0a1b-65f0c2d1", "5-0a1b-65f0c2d1"}) {
    EXPECT_TRUE(test_support::file_exists(dir.path() / kept)) << kept;
  }
}

// Deleted where the system has the POSIX delete that ignores the read-only
// attribute (Windows 10 1809 on); elsewhere (Wine 8) the first access-denied
// error is reported and the file is still counted.
TEST(PruneLogs, DeletesAReadOnlyOldFileWhereTheSystemAllows) {
  const ScratchDir dir("readonly");
  const auto file = dir.path() / "1-0a1b-65f0c2d1";
  test_support::write_file(file, "x");
  upload_test::set_write_ticks(file, upload_test::now_ticks() - 8 * 86400 * kTicksPerSecond);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const PruneRun run = prune(make_uploader(kLogs), dir.path());
  // Counted either way, so the count means files found old, not files actually removed.
  EXPECT_EQ(run.count, 1u);
  if (run.err.empty()) {
    EXPECT_FALSE(test_support::file_exists(file));
  } else {
    EXPECT_EQ(run.err, "Warning: failed to delete log file " + display_path(file) + ": " +
                           os_text(ERROR_ACCESS_DENIED) + "\n");
    EXPECT_TRUE(test_support::file_exists(file));
  }
}

TEST(PruneLogs, AFileHeldOpenGivesOneWarningAndIsCounted) {
  const ScratchDir dir("held");
  const auto held = dir.path() / "1-0a1b-65f0c2d1";
  const auto other = dir.path() / "2-0a1b-65f0c2d1";
  for (const auto& f : {held, other}) {
    test_support::write_file(f, "x");
    upload_test::set_write_ticks(f, upload_test::now_ticks() - 8 * 86400 * kTicksPerSecond);
  }
  // Shared for read and write but not delete, so deleting this file fails with a sharing violation
  // while the handle is open.
  base::UniqueHfile h(CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h.valid());
  const PruneRun run = prune(make_uploader(kLogs), dir.path());
  h.reset();
  // Both count though only the unheld file was deleted; the held one gives the single warning
  // line.
  EXPECT_EQ(run.count, 2u);
  EXPECT_EQ(run.err, "Warning: failed to delete log file " + display_path(held) + ": " +
                         os_text(ERROR_SHARING_VIOLATION) + "\n");
  EXPECT_TRUE(test_support::file_exists(held));
  EXPECT_FALSE(test_support::file_exists(other));
}

TEST(PruneLogs, AMissingFolderWarnsAndCountsNothing) {
  const ScratchDir dir("missing");
  const auto gone = dir.path() / "gone";
  const PruneRun run = prune(make_uploader(kLogs), gone);
  EXPECT_EQ(run.count, 0u);
  // Unlike list_log_files, the prune turns a missing folder into a warning on stderr and a zero
  // count instead of an error value.
  EXPECT_EQ(run.err, "Warning: failed to read log directory " + display_path(gone) + ": " +
                         os_text(ERROR_PATH_NOT_FOUND) + "\n");
}

// ---- Open files left by a killed run ---------------------------------------------------------

TEST(RecoverStaleFiles, MovesUnheldOpenFilesOfTheKindToTheirClosedNames) {
  const ScratchDir dir("stale");
  write_stale_cases(dir.path());
  // A running writer's file: held unshared, so it must not move.
  auto live = create_log_file(dir.path(), "");
  ASSERT_TRUE(live.has_value());
  // Copied now because live is moved into finalize_log_file below.
  const std::filesystem::path live_path = live->open_path;

  // The log pass moves three tilde files and the trace pass one; the two unrelated tilde names
  // stay put.
  expect_stale_cases_recovered(dir.path());
  EXPECT_TRUE(test_support::file_exists(live_path));
  // The stale file of this name was moved even though a live writer's file sits in the same
  // folder.
  EXPECT_FALSE(test_support::file_exists(dir.path() / "~1-0a1b-65f0c2d1"));

  // Once the writer is gone, its file is taken up as well.
  EXPECT_TRUE(finalize_log_file(std::move(*live)));
  // After finalizing, recovery finds nothing to move, so a finalized file is not counted as
  // recovered.
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 0u);
}

TEST(RecoverStaleFiles, AFileClosedByAKillIsTakenUpWhileTheWriterIsGone) {
  const ScratchDir dir("stale-kill");
  auto live = create_log_file(dir.path(), "");
  ASSERT_TRUE(live.has_value());
  LogFile& file = *live;
  const std::uint8_t text[] = {'l', 'o', 'g'};
  ASSERT_TRUE(append_to_log_file(file, text));
  // While the handle is open the file is held, so recovery skips it.
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 0u);
  file.handle.reset();  // what a kill does: closed, never renamed
  // Closed but never renamed, so this pass counts it.
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 1u);
  // The closed name is the open name without its leading tilde; the number stays because the
  // folder holds no other log file.
  const std::string closed = file.open_path.filename().string().substr(1);
  EXPECT_EQ(test_support::read_file(dir.path() / closed), "log");
  EXPECT_FALSE(test_support::file_exists(file.open_path));
}

TEST(RecoverStaleFiles, OldRecoveredFilesArePrunedLikeAnyOther) {
  const ScratchDir dir("stale-old");
  const auto stale = dir.path() / "~1-0a1b-65f0c2d1";
  test_support::write_file(stale, "x");
  // Recovery moves the file but keeps its old write time, so the prune right after deletes it.
  upload_test::set_write_ticks(stale, upload_test::now_ticks() - 8 * 86400 * kTicksPerSecond);
  EXPECT_EQ(recover_stale_files(make_uploader(kLogs), dir.path()), 1u);
  EXPECT_EQ(prune(make_uploader(kLogs), dir.path()).count, 1u);
  // The pattern '.' matches any non-empty name, so an empty listing shows no plain files are left.
  EXPECT_TRUE(listed_names(make_uploader("."), dir.path()).empty());
}

}  // namespace

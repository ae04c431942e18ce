/*
 * Tests the installer log drain from record to file. EV_ macros queue records into a bounded
 * queue, a logger thread formats and compresses them, and each flush or drop ends a compressed
 * stream in the log file. Each file is read back by an independent Python zlib reader. HeldLogger
 * blocks the logger thread inside the product's on_flush callback, so the queue can be filled to
 * capacity on purpose. Most tests end a scope to destroy InstallerLogging, which drains the queue,
 * joins the thread and renames the file to its closed name before the file is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/inheritable.hpp"
#include "installer/logging/src/drain.hpp"
#include "installer/logging/tests/logs/support.hpp"
#include "test_support/src/test_support.hpp"

namespace logging {
namespace {

using logs_test::python_inflate;
using test_support::entry_names;
using test_support::ScratchDir;
using test_support::split_lines;

// Each line is the stamp "Mon DD HH:MM:SS.mmm", a four-letter level code, a space, then the
// message followed by ", key: value" pairs. With an empty message the pairs follow the space
// directly, and with neither the line ends in a lone space. Text is copied raw, so embedded
// newlines stay, and every line gets one more "\n".
TEST(LogLine, Forms) {
  // The last field is milliseconds, zero-padded to three digits: 45 prints as ".045".
  const events::LocalTime t{2026, 3, 5, 7, 8, 9, 45};
  struct Case {
    events::Level level;
    std::string message;
    std::vector<std::pair<std::string, std::string>> pairs;
    events::LocalTime time;
    std::string line;
  };
  const Case cases[] = {
      {events::Level::Info, "copied", {{"from", "a b"}, {"n", "3"}}, t, "Mar 05 07:08:09.045 INFO copied, from: a b, n: 3\n"},
      {events::Level::Error, "", {{"count", "3"}, {"k", "v"}}, t, "Mar 05 07:08:09.045 ERRO count: 3, k: v\n"},
      {events::Level::Warning, "just text", {}, t, "Mar 05 07:08:09.045 WARN just text\n"},
      {events::Level::Debug, "", {}, t, "Mar 05 07:08:09.045 DEBG \n"},
      {events::Level::Critical, "two\nlines", {{"v", "\"x\"\n"}}, {2026, 1, 31, 23, 59, 59, 999},
       "Jan 31 23:59:59.999 CRIT two\nlines, v: \"x\"\n\n"},
      {events::Level::Trace, "t", {}, {2026, 12, 1, 0, 0, 0, 0}, "Dec 01 00:00:00.000 TRCE t\n"},
  };
  for (const Case& c : cases) {
    QueuedRecord record{c.level, {}, c.message, c.pairs};
    EXPECT_EQ(format_log_line(record, c.time), c.line);
  }
}

TEST(LoggingErrors, Texts) {
  // failed() joins the context text, the system's message and "(os error N)", as the Unix case
  // below spells out.
  EXPECT_EQ(to_log_text(LoggingError::worker_exited()), "trace ingestor worker exited before startup completed");
#ifdef _WIN32
  // The system's own message (its wording differs between Windows and Wine), trimmed.
  const std::string text = to_log_text(LoggingError::failed(kCreateLogDirContext, base::OsError{5}));
  // The pattern needs a non-empty, single-line message with no trailing whitespace before the
  // code, since the wording itself is not fixed.
  EXPECT_TRUE(std::regex_match(text, std::regex("^create installer log directory: [^\\r\\n]*[^\\s] \\(os error 5\\)$")))
      << text;
#else
  EXPECT_EQ(to_log_text(LoggingError::failed(kCreateLogDirContext, base::OsError{13})),
            "create installer log directory: Permission denied (os error 13)");
#endif
}

TEST(InitLogging, FolderThatCannotBeCreated) {
  const ScratchDir scratch("init-blocked");
  const auto root = scratch.path();
  // A plain file sits where the folder should be, so creating the log directory must fail.
  test_support::write_file(root / "logs", "a file in the folder's place");
  auto result = init_logging(root / "logs", 5);
  ASSERT_FALSE(result.has_value());
  const std::string text = to_log_text(result.error());
#ifdef _WIN32
  EXPECT_TRUE(std::regex_match(text, std::regex("^create installer log directory: [^\\r\\n]*[^\\s] \\(os error 183\\)$")))
      << text;
#else
  EXPECT_EQ(text, "create installer log directory: File exists (os error 17)");
#endif
  // The failed init leaves the blocking file untouched and creates nothing beside it.
  EXPECT_EQ(entry_names(root), std::vector<std::string>{"logs"});
}

// ---- Through the logger thread ----------------------------------------------------------

// The logger is put into this thread's LOGGER slot for `body`, as the installer does.
template <class Body>
void with_logger(const InstallerLogging& logging, Body body) {
  // The handle sits in events::LOGGER only while body runs, so EV_ macros inside body reach this
  // logging and none after it.
  itl::set_inheritable_scoped(events::LOGGER, logging.logger(), body);
}

// There is no InstallerLogging to return on failure, so the error text is recorded and the process
// aborts.
InstallerLogging start(const std::filesystem::path& dir, FlushCallback on_flush = {}) {
  auto result = init_logging(dir, 5, std::move(on_flush));
  if (!result) {
    ADD_FAILURE() << to_log_text(result.error());
    std::abort();
  }
  return std::move(*result);
}

// The one closed log file's text, read by Python; fails the test unless there is exactly one.
std::string only_log_text(const std::filesystem::path& dir) {
  const auto names = entry_names(dir);
  EXPECT_EQ(names.size(), 1u);
  // Returning empty text after a wrong count keeps the reader from being run on a file that is not
  // there.
  if (names.size() != 1) return {};
  // The drop renamed the file to its closed name, which has no leading "~".
  EXPECT_TRUE(std::regex_match(names[0], std::regex(logs_test::kClosedLogName))) << names[0];
  const auto inflated = python_inflate(dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  // A trailing count of 0 means no torn partial stream follows the last complete one.
  EXPECT_EQ(inflated.trailing, 0u);
  return inflated.text;
}

// Lines without their timestamps; each timestamp must match the pattern.
std::vector<std::string> strip_stamps(const std::string& text) {
  // Every formatted line ends in "\n", so the whole text must as well unless it is empty.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::vector<std::string> out;
  const std::regex stamp(std::string("^") + logs_test::kStampPattern);
  for (const std::string& line : split_lines(text)) {
    std::smatch m;
    if (std::regex_search(line, m, stamp)) {
      // The suffix is the text after the stamp, starting at the level, e.g. "INFO copied".
      out.push_back(m.suffix());
    } else {
      ADD_FAILURE() << "line without a timestamp: " << line;
      // The unstamped line is still kept so that the later comparison keeps counts and positions
      // aligned.
      out.push_back(line);
    }
  }
  return out;
}

TEST(InstallerLogger, WritesLevelsAndFormsInOrderAndClosesTheFileOnDrop) {
  const ScratchDir scratch("logger-basic");
  const auto dir = scratch.path() / "nested" / "logs";
  {
    InstallerLogging logging = start(dir);
    with_logger(logging, [] {
      EV_INFO("starting install", events::kv("path", std::string("C:\\x y")), events::kv("tries", 2));
      // Trace is below the level the logger keeps, so this record is absent from expected.
      EV_TRACE("trace is never written");
      EV_DEBUG("debug is written");
      EV_WARN("", events::kv("only", "pairs"), events::kv("second", true));
      EV_ERROR("");
      // The {:?} form quotes the argument and escapes its inner quote.
      EV_CRIT("quoted {:?}", std::string("a\"b"));
      for (int i = 0; i < 1000; ++i) EV_INFO("record {}", i);
    });
    // Nothing is on disk yet: these records are queued or buffered, and the only stream is written
    // at the drop below.
    EXPECT_TRUE(entry_names(dir).empty()) << "the first file comes with the first stream";
  }
  // The scope has ended, so the logger thread has drained, joined and closed the file.
  const auto lines = strip_stamps(only_log_text(dir));
  std::vector<std::string> expected = {
      "INFO starting install, path: C:\\x y, tries: 2",
      "DEBG debug is written",
      "WARN only: pairs, second: true",
      "ERRO ",
      "CRIT quoted \"a\\\"b\"",
  };
  for (int i = 0; i < 1000; ++i) expected.push_back("INFO record " + std::to_string(i));
  EXPECT_EQ(lines, expected);
}

TEST(InstallerLogger, RunThatLogsNothingLeavesNoFile) {
  const ScratchDir scratch("logger-silent");
  const auto dir = scratch.path();
  {
    InstallerLogging logging = start(dir);
    with_logger(logging, [] { EV_TRACE("filtered out"); });
  }
  // Only a filtered record was logged, so no stream was written and no file was created.
  EXPECT_TRUE(entry_names(dir).empty());
}

TEST(InstallerLogger, LoggerOutlivingTheDropLosesItsRecordsQuietly) {
  const ScratchDir scratch("logger-after");
  const auto dir = scratch.path();
  events::LoggerHandle kept;
  {
    InstallerLogging logging = start(dir);
    kept = logging.logger();
    with_logger(logging, [] { EV_INFO("before"); });
  }
  // The handle is still valid but its logger thread has ended; the record is dropped and the call
  // neither fails nor blocks.
  itl::set_inheritable_scoped(events::LOGGER, kept, [] { EV_INFO("after"); });
  EXPECT_EQ(strip_stamps(only_log_text(dir)), std::vector<std::string>{"INFO before"});
}

// Holds the logger thread inside on_flush, which runs on it after a flush
// request's stream: the product's own callback, no extra hook.
class HeldLogger {
 public:
  // on_flush counts its calls under the lock. The first call wakes the constructor and then blocks
  // until released_ is set. Later calls, such as the one at the final drop, return at once. The
  // constructor requests a flush and waits up to 20 s until the thread is inside the callback, so
  // anything logged afterwards stays queued.
  explicit HeldLogger(const std::filesystem::path& dir)
      : logging_(start(dir, [this] {
          std::unique_lock lock(mutex_);
          if (++flushes_ != 1) return;
          cv_.notify_all();
          cv_.wait(lock, [this] { return released_; });
        })) {
    // The request's own record, "Flushing installer log on request", ends the first stream before
    // on_flush runs, as the overflow test checks.
    logging_.flushable().request_flush();
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return flushes_ >= 1; })) {
      ADD_FAILURE() << "the logger thread never reached on_flush";
    }
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // The flag is set under the lock so the waiting predicate cannot miss it; notifying after
      // unlocking is enough.
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits until the logger thread has taken every queued message.
  void wait_drained() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 1 ms for up to 20 s instead of waiting on a signal.
    while (logging_.queued_messages() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(logging_.queued_messages(), 0u);
  }
  InstallerLogging& logging() { return logging_; }
  // Releasing first lets the logger thread leave on_flush, so the destructor of logging_, which
  // runs after this body, can join it instead of hanging.
  ~HeldLogger() { release(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int flushes_ = 0;
  bool released_ = false;
  // Declared last, so it is built after the mutex, condition variable and counters its callback
  // uses, and destroyed before them.
  InstallerLogging logging_;
};

// ---- Flushing before a wait that may end in a kill ------------------------------------------

// The one open log file's complete streams, read by Python while the writer still holds it.
logs_test::Inflated open_log_streams(const std::filesystem::path& dir) {
  const auto names = entry_names(dir);
  EXPECT_EQ(names.size(), 1u);
  if (names.size() != 1) return {};
  // The writer still holds the file, so it has its open name beginning with "~".
  EXPECT_EQ(names[0].front(), '~') << names[0];
  return python_inflate(dir / names[0]);
}

TEST(InstallerLoggerFlush, RecordsAreOnDiskWhenTheFlushReturns) {
  const ScratchDir scratch("flush-on-disk");
  const auto dir = scratch.path();
  InstallerLogging logging = start(dir);
  with_logger(logging, [&] {
    EV_INFO("extracting application archive", events::kv("target", "C:\\app"));
    EV_DEBUG("second");
    // Returns only once the records queued before it are a complete stream in the open file.
    events::flush_current_logger();
    auto streams = open_log_streams(dir);
    EXPECT_EQ(streams.status, "ok");
    EXPECT_EQ(streams.trailing, 0u);
    // One flush with new records has produced exactly one stream.
    EXPECT_EQ(streams.sizes.size(), 1u);
    EXPECT_EQ(strip_stamps(streams.text),
              (std::vector<std::string>{"INFO extracting application archive, target: C:\\app", "DEBG second"}));

    EV_INFO("running Tarvelo install");
    events::flush_current_logger();
    streams = open_log_streams(dir);
    EXPECT_EQ(streams.status, "ok");
    // The second flush appends a second stream after the first rather than rewriting it.
    EXPECT_EQ(streams.sizes.size(), 2u);
    EXPECT_EQ(strip_stamps(streams.text).back(), "INFO running Tarvelo install");

    // Nothing new: no empty stream.
    events::flush_current_logger();
    EXPECT_EQ(open_log_streams(dir).sizes.size(), 2u);
  });
}

TEST(InstallerLoggerFlush, NothingLoggedCreatesNoFile) {
  const ScratchDir scratch("flush-nothing");
  const auto dir = scratch.path();
  InstallerLogging logging = start(dir);
  with_logger(logging, [] {
    EV_TRACE("filtered out");
    // A flush with nothing kept writes no stream, so no file is created.
    events::flush_current_logger();
  });
  EXPECT_TRUE(entry_names(dir).empty());
}

TEST(InstallerLoggerFlush, ReturnsAtOnceWhenTheLoggerThreadHasEnded) {
  const ScratchDir scratch("flush-after-drop");
  const auto dir = scratch.path();
  events::LoggerHandle kept;
  {
    InstallerLogging logging = start(dir);
    kept = logging.logger();
  }
  const auto started = std::chrono::steady_clock::now();
  // The logger thread is gone, so the flush must return at once rather than wait for a reply; 5 s
  // is the bound.
  itl::set_inheritable_scoped(events::LOGGER, kept, [] { events::flush_current_logger(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(InstallerLoggerFlush, WaitsForRoomBehindAFullQueue) {
  const ScratchDir scratch("flush-full");
  const auto dir = scratch.path();
  HeldLogger held(dir);
  std::atomic<bool> returned{false};
  std::thread flusher;
  with_logger(held.logging(), [&] {
    // With the logger thread held, these records fill the queue exactly, leaving no room for the
    // flush request below.
    for (std::size_t i = 0; i < kChannelCapacity; ++i) EV_INFO("queued", events::kv("i", i));
    flusher = std::thread([&] {
      // flush blocks, so it runs on its own thread: it must wait for room in the queue and then
      // for its stream to be written.
      held.logging().logger().drain->flush();
      returned = true;
    });
    // 100 ms gives a wrong early return time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "a flush returned while its records were still queued";
    held.release();
    flusher.join();
  });
  const auto streams = open_log_streams(dir);
  EXPECT_EQ(streams.status, "ok");
  const auto lines = strip_stamps(streams.text);
  ASSERT_EQ(lines.size(), kChannelCapacity + 1);  // the held flush request's record, then the queued ones
  // The last queued record arrived intact, so the blocked flush did not push any record out of the
  // queue.
  EXPECT_EQ(lines.back(), "INFO queued, i: " + std::to_string(kChannelCapacity - 1));
}

TEST(InstallerLoggerFlush, ConcurrentFlushesFromManyThreadsAllReturn) {
  const ScratchDir scratch("flush-threads");
  const auto dir = scratch.path();
  InstallerLogging logging = start(dir);
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread installs the logger itself and flushes after every record, so flush requests
    // from different threads overlap.
    threads.emplace_back([&, t] {
      with_logger(logging, [&] {
        for (int r = 0; r < kRounds; ++r) {
          EV_INFO("thread {} round {}", t, r);
          events::flush_current_logger();
        }
      });
      ++done;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done, kThreads);
  const auto streams = open_log_streams(dir);
  EXPECT_EQ(streams.status, "ok");
  // Each record is written once across all streams: 4 × 50 = 200 lines.
  EXPECT_EQ(strip_stamps(streams.text).size(), static_cast<std::size_t>(kThreads * kRounds));
}

// While the queue is full every record is dropped and counted; from the second
// one on, the overflow report that goes before it is lost as well, and its
// count goes back increased by one. So k records dropped in a row are
// reported as 2k - 1 messages, with the next record that gets through.
TEST(InstallerLogger, OverflowIsCountedAndReportedBeforeTheNextRecord) {
  struct Case {
    int dropped_records;
    int reported;
  };
  for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 5}}) {
    SCOPED_TRACE(c.dropped_records);
    const ScratchDir scratch("overflow-" + std::to_string(c.dropped_records));
    const auto dir = scratch.path();
    {
      HeldLogger held(dir);
      with_logger(held.logging(), [&] {
        // Trace records are filtered before queuing, so they neither take a slot nor count as
        // dropped.
        for (int i = 0; i < 5000; ++i) EV_TRACE("trace records are neither queued nor counted");
        for (std::size_t i = 0; i < kChannelCapacity; ++i) EV_INFO("queued", events::kv("i", i));
        // The queue is now full, because the held thread takes nothing.
        EXPECT_EQ(held.logging().queued_messages(), kChannelCapacity);
        for (int i = 0; i < c.dropped_records; ++i) EV_INFO("dropped while full");
        // The drops did not change the queue's length.
        EXPECT_EQ(held.logging().queued_messages(), kChannelCapacity);
        held.release();
        // Once drained, the queue has room, so the next record gets through and the overflow
        // report is written just before it.
        held.wait_drained();
        EV_WARN("after the overflow");
        EV_WARN("and the next");
      });
    }
    const auto names = entry_names(dir);
    ASSERT_EQ(names.size(), 1u);
    const auto inflated = python_inflate(dir / names[0]);
    ASSERT_EQ(inflated.status, "ok");
    ASSERT_EQ(inflated.lengths.size(), 2u) << "the flush request ends the first stream";
    // The first stream ends with the held flush request's record; everything else is in the stream
    // written at the drop.
    EXPECT_TRUE(inflated.text.substr(0, inflated.lengths[0]).ends_with("INFO Flushing installer log on request"));
    const auto lines = strip_stamps(inflated.text);
    std::vector<std::string> expected = {"INFO Flushing installer log on request"};
    for (std::size_t i = 0; i < kChannelCapacity; ++i) expected.push_back("INFO queued, i: " + std::to_string(i));
    expected.push_back("ERRO logger dropped messages due to channel overflow, count: " + std::to_string(c.reported));
    expected.push_back("WARN after the overflow");
    expected.push_back("WARN and the next");
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << i;
  }
}

TEST(InstallerLogger, EveryQueuedRecordIsOnDiskWhenTheDropReturns) {
  const ScratchDir scratch("logger-drop");
  const auto dir = scratch.path();
  {
    HeldLogger held(dir);
    with_logger(held.logging(), [] {
      // All 3000 records are queued while the thread is held and none may be dropped, so this test
      // needs kChannelCapacity to be at least 3000.
      for (int i = 0; i < 3000; ++i) EV_INFO("", events::kv("n", i));
    });
    held.release();
    // The drop queues the finish signal behind the 3000 records and joins the thread.
  }
  const auto lines = strip_stamps(only_log_text(dir));
  ASSERT_EQ(lines.size(), 3001u);
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1], "INFO n: " + std::to_string(i));
}

TEST(InstallerLogger, ManyThreadsKeepEachThreadsOrder) {
  const ScratchDir scratch("logger-threads");
  const auto dir = scratch.path();
  constexpr int kThreads = 4, kEach = 800;
  {
    InstallerLogging logging = start(dir);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logging, t] {
        with_logger(logging, [t] {
          for (int i = 0; i < kEach; ++i) {
            EV_INFO("", events::kv("t", t), events::kv("i", i));
            // Brief pauses let the logger thread keep up, so the queue never fills and drops a
            // record, which the final check would catch.
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
      });
    }
    for (auto& th : threads) th.join();
  }
  const auto lines = strip_stamps(only_log_text(dir));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("^INFO t: ([0-9]), i: ([0-9]+)$"))) << line;
    const int t = std::stoi(m[1]);
    // Each thread's i values must appear as 0, 1, 2 and so on, however the threads interleave.
    EXPECT_EQ(std::stoi(m[2]), next[static_cast<std::size_t>(t)]++);
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach)) << "no record was dropped";
}

}  // namespace
}  // namespace logging

namespace logging {
namespace {

// The logger thread's clock agrees with the system's local time.
TEST(LogLine, ClockReadsTheLocalTime) {
  platform::LocalClock clock;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const events::LocalTime before = events::local_time_now();
    // The clock read is bracketed by two local-time reads.
    const events::LocalTime ours = clock.now();
    const events::LocalTime after = events::local_time_now();
    // If the second changed between the bracketing reads, their fields cannot be compared, so the
    // reads are repeated up to five times.
    if (before.second != after.second) continue;  // a second boundary in between: read again
    EXPECT_EQ(std::tie(ours.year, ours.month, ours.day, ours.hour, ours.minute, ours.second),
              std::tie(before.year, before.month, before.day, before.hour, before.minute, before.second));
    // Each side allows 20 ms of slack between the two clocks.
    EXPECT_GE(ours.millisecond, before.millisecond - 20);
    EXPECT_LE(ours.millisecond, after.millisecond + 20);
    return;
  }
  FAIL() << "the second kept changing";
}

}  // namespace
}  // namespace logging

/*
 * Tests the console line format and ConsoleDrain. ConsoleCapture installs a console drain that
 * writes into a scratch file as the thread's LOGGER while a body runs; the test then reads the
 * file back and matches it with std::regex. The line tests check the time stamp, level name,
 * padded thread name, call site, and message with its pairs. The drain tests check level
 * filtering, whole and complete lines from eight concurrent writers, and that logging goes on
 * after writes fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/src/handle.hpp"
#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/thread.hpp"

namespace {

struct StdioFileTraits {
  using type = std::FILE*;
  static type invalid() noexcept { return nullptr; }
  static void close(type file) noexcept { std::fclose(file); }
};
using StdioFile = base::UniqueAny<StdioFileTraits>;

// Console lines carry only the time, HH:MM:SS.mmm, then one space; full matching means no date may
// come before it.
const char* kTime = R"(\d\d:\d\d:\d\d\.\d\d\d )";

// gtest's own regex flavour differs between platforms; std::regex does not.
MATCHER_P(FullyMatches, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

// A console drain writing into a file of its own, installed as the calling
// thread's logger while `body` runs.
class ConsoleCapture {
 public:
  // Binary mode keeps bare LF line endings for the regexes; level 5 lets every level through.
  explicit ConsoleCapture(const char* name, std::uint8_t level = 5) : path_(name) {
    file_.reset(std::fopen(name, "w+b"));
    handle_.drain = std::make_shared<events::ConsoleDrain>(file_.get(), level);
  }
  ~ConsoleCapture() {
    file_.reset();  // before the removal, which an open file would stop on Windows
    std::remove(path_.c_str());
  }
  template <class F>
  void run(F body) {
    itl::set_inheritable_scoped(events::LOGGER, handle_, body);
  }
  const events::LoggerHandle& handle() const { return handle_; }
  std::string text() {
    // The drain's FILE buffer is flushed first; without it, the separate read could miss lines
    // still held there.
    std::fflush(file_.get());
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
  StdioFile file_;
  events::LoggerHandle handle_;
};

// Regex for the call-site column; it expects the path exactly as __FILE__ gave it, ending in this
// file's repo-relative name.
std::string site(int line) { return "\\[events/tests/console_test\\.cpp:" + std::to_string(line) + "\\] "; }

TEST(ConsoleLine, OneLetterOnMainThread) {
  ConsoleCapture capture("console_one_letter.txt");
  int line = 0;
  // line is set on the same source line as EV_INFO, so it equals the line the record carries.
  capture.run([&] { EV_INFO("x"); line = __LINE__; });
  // The main thread shows as main followed by ten spaces.
  EXPECT_THAT(capture.text(), FullyMatches(std::string(kTime) + "INFO main {10}" + site(line) + "x\n"));
}

TEST(ConsoleLine, EmptyMessageWithTwoPairsHasNoLeadingComma) {
  ConsoleCapture capture("console_empty_message.txt");
  int line = 0;
  capture.run([&] { EV_ERROR("", events::kv("first", 1), events::kv("second", "two")); line = __LINE__; });
  EXPECT_THAT(capture.text(),
              FullyMatches(std::string(kTime) + "ERRO main {10}" + site(line) + "first: 1, second: two\n"));
}

TEST(ConsoleLine, PairsKeepCallSiteOrderAndFormatArgumentsFill) {
  ConsoleCapture capture("console_pair_order.txt");
  int line = 0;
  capture.run([&] {
    // line is assigned on the line where EV_INFO starts. The pairs are lifted out wherever they
    // stand, the other arguments fill {} and {:?} in order, and the pairs follow the message in
    // call-site order.
    line = __LINE__; EV_INFO("copied {} to {:?}", events::kv("zeta", "z"), 3, std::string("C:\\a b"),
                             events::kv_dbg("alpha", "a\"b"));
  });
  EXPECT_THAT(capture.text(), FullyMatches(std::string(kTime) + "INFO main {10}" + site(line) +
                                                    R"(copied 3 to "C:\\\\a b", zeta: z, alpha: "a\\"b"\n)"));
}

TEST(ConsoleLine, ThreadNameColumn) {
  struct Case {
    const char* name;  // nullptr: unnamed
    std::string shown;
  };
  // Names shorter than 13 characters are padded to 13, and one space follows; longer names stay
  // whole with one space. An unnamed thread shows as UNKNOWN.
  for (const Case& c : {Case{"TVL_TRACE_INGESTOR", "TVL_TRACE_INGESTOR "}, Case{nullptr, "UNKNOWN       "},
                        Case{"INSTALLER_LOGGER", "INSTALLER_LOGGER "}, Case{"A", "A             "}}) {
    ConsoleCapture capture("console_thread_name.txt");
    int line = 0;
    // The capture is run inside the new thread, since the logger is set per thread.
    auto body = [&] { capture.run([&] { EV_INFO("m"); line = __LINE__; }); };
    if (c.name) {
      itl::NamedThread(c.name, body).join();
    } else {
      std::thread(body).join();
    }
    EXPECT_THAT(capture.text(), FullyMatches(std::string(kTime) + "INFO " + c.shown + site(line) + "m\n"))
        << (c.name ? c.name : "unnamed");
  }
}

TEST(ConsoleDrain, DropsRecordsAboveItsLevel) {
  // Level 1 keeps Critical (0) and Error (1); Warning and Info are above it and dropped, so
  // exactly two lines remain.
  ConsoleCapture capture("console_level.txt", 1);
  capture.run([] {
    EV_INFO("dropped");
    EV_WARN("dropped");
    EV_ERROR("kept");
    EV_CRIT("kept");
  });
  const std::string text = capture.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(ConsoleDrain, TraceRecordsPrintAtLevelFive) {
  ConsoleCapture capture("console_trace.txt", 5);
  capture.run([] { EV_TRACE("t"); });
  EXPECT_THAT(capture.text(), testing::HasSubstr(" TRCE main"));
}

TEST(ConsoleDrain, ConcurrentLinesStayWholeAndNoneIsLost) {
  ConsoleCapture capture("console_concurrent.txt");
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  {
    std::vector<itl::NamedThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back("WRITER_" + std::to_string(t), [&capture, t] {
        capture.run([t] {
          for (int i = 0; i < kLines; ++i) EV_INFO("line", events::kv("thread", t), events::kv("i", i));
        });
      });
    }
  }
  std::istringstream in(capture.text());
  // Each line must match in full, and the digit in the thread name must equal the thread pair, so
  // a line spliced from two writers fails. WRITER_n has eight characters, padded by six spaces to
  // the column.
  const std::regex whole(std::string(kTime) + R"(INFO WRITER_(\d) {6}\[[^\]]+\] line, thread: (\d), i: (\d+))");
  std::set<std::pair<int, int>> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    ASSERT_EQ(m[1], m[2]);
    seen.emplace(std::stoi(m[2]), std::stoi(m[3]));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  // Counting distinct (thread, i) pairs as well as lines shows that none was lost or written
  // twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(ConsoleDrain, UnwritableStreamNeitherThrowsNorBlocksLaterLines) {
  // A read-only stream makes every write fail.
  { std::ofstream("console_readonly.txt") << ""; }
  // Opened for reading only, so each write by the drain fails.
  StdioFile ro(std::fopen("console_readonly.txt", "rb"));
  ASSERT_TRUE(ro.valid());
  events::LoggerHandle broken{std::make_shared<events::ConsoleDrain>(ro.get(), 5)};
  itl::set_inheritable_scoped(events::LOGGER, broken, [] {
    for (int i = 0; i < 3; ++i) EV_INFO("lost");
  });
  ro.reset();
  ConsoleCapture capture("console_after_failure.txt");
  // A new drain on another thread must still log, so the failed writes neither threw out of
  // EV_INFO nor left the process-wide console lock held.
  itl::NamedThread("OTHER", [&] { capture.run([] { EV_INFO("still here"); }); }).join();
  EXPECT_THAT(capture.text(), testing::HasSubstr("still here\n"));
}

}  // namespace

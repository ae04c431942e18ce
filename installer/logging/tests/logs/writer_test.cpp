/*
 * Tests how log text becomes compressed streams in files. It checks the name formats and the 5 MiB
 * rotation rule, and it creates, appends to, finalizes and renames files, including their
 * collisions and OS errors. It also drives LogWriter directly: write buffers text, and a stream
 * ends on flush_stream, on the flush flag, at about kStreamBytes of compressed output, or at
 * destruction. Every stream end calls on_flush. Tests reach into current_file() to fake a full or
 * torn file. Each result is read back by the Python zlib reader to prove which streams are whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <regex>

#include "base/src/os_error.hpp"
#include "events/src/logging.hpp"
#include "installer/logging/src/writer.hpp"
#include "installer/logging/tests/logs/support.hpp"
#include "test_support/src/test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/src/handle_windows.hpp"
#endif

namespace logging {
namespace {

using logs_test::python_inflate;
using test_support::entry_names;
using test_support::ScratchDir;

class StdioMode : public ::testing::Environment {
 public:
  // Binary stdio is set before any test, so the stderr captured below ends in a bare "\n" on every
  // platform.
  void SetUp() override { events::use_binary_stdio(); }
};
// gtest takes ownership of the environment; the pointer is kept only to run the registration at
// static initialization.
const auto* const kStdio = ::testing::AddGlobalTestEnvironment(new StdioMode);

// The flag is shared with the writer: a test sets it, and the writer reads and clears it.
FlushFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text(size, ' ');
  // Deterministic printable ASCII (32 to 126) per seed, which compresses poorly and so fills
  // streams quickly.
  for (char& c : text) c = static_cast<char>(32 + rng() % 95);
  return text;
}

TEST(LogFileNames, SuffixAndNames) {
  struct Case {
    std::uint8_t a, b;
    std::uint32_t time;
    std::string_view prefix;
    std::uint64_t n;
    std::string_view suffix, open, closed;
  };
  // The suffix is a and b as two lowercase hex digits each, a dash, then time as eight hex digits.
  // The open name is "~", the prefix, the number, a dash and the suffix; the closed name drops the
  // "~".
  const Case cases[] = {
      {0x0A, 0xFF, 1'700'000'000u, "", 1, "0aff-6553f100", "~1-0aff-6553f100", "1-0aff-6553f100"},
      {0x0A, 0xFF, 1'700'000'000u, "tvl_trace_", 1, "0aff-6553f100", "~tvl_trace_1-0aff-6553f100",
       "tvl_trace_1-0aff-6553f100"},
      {0x00, 0x01, 0xABCDu, "", 12, "0001-0000abcd", "~12-0001-0000abcd", "12-0001-0000abcd"},
      {0xFF, 0x00, 0xFFFFFFFFu, "", 3, "ff00-ffffffff", "~3-ff00-ffffffff", "3-ff00-ffffffff"},
  };
  for (const Case& c : cases) {
    const std::string suffix = make_suffix(c.a, c.b, c.time);
    EXPECT_EQ(suffix, c.suffix);
    EXPECT_EQ(open_file_name(c.prefix, c.n, suffix), c.open);
    EXPECT_EQ(closed_file_name(c.prefix, c.n, suffix), c.closed);
  }
}

TEST(LogFileNames, OpenNamesParseBackToPrefixAndSuffix) {
  struct Case {
    std::string_view name;
    std::optional<OpenNameParts> parts;
  };
  // A name parses only if it starts with "~" and ends in a full "xxxx-xxxxxxxx" suffix after a
  // dash, with at least one digit before that dash. The digits are not range-checked, so a number
  // past 64 bits still parses.
  const Case cases[] = {
      {"~1-0aff-6553f100", OpenNameParts{"", "0aff-6553f100"}},
      {"~tvl_trace_12-0aff-6553f100", OpenNameParts{"tvl_trace_", "0aff-6553f100"}},
      {"~18446744073709551616-0aff-6553f100", OpenNameParts{"", "0aff-6553f100"}},  // past 64 bits: still a name
      {"1-0aff-6553f100", std::nullopt},     // closed
      {"~-0aff-6553f100", std::nullopt},     // no number
      {"~1_0aff-6553f100", std::nullopt},    // no dash before the suffix
      {"~1-0aff-6553f10", std::nullopt},     // suffix too short: the number would swallow the dash
      {"~", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(parse_open_name(c.name), c.parts);
  }
}

TEST(LogFileNames, RotationRuleEdges) {
  struct Case {
    std::uint64_t held, n;
    bool rotate;
  };
  // A file rotates when it already holds bytes and held + n exceeds 5'242'880. For example,
  // 4'000'000 + 1'242'880 is exactly 5'242'880 and stays, while one more byte rotates. An empty
  // file never rotates, however large the stream.
  const Case cases[] = {
      {0, 1, false},         {0, 10'000'000, false},  {1, 5'242'879, false}, {1, 5'242'880, true},
      {5'242'879, 1, false}, {5'242'879, 2, true},    {5'242'880, 1, true},  {9'000'000, 1, true},
      {4'000'000, 1'242'880, false}, {4'000'000, 1'242'881, true},
  };
  for (const Case& c : cases) EXPECT_EQ(must_rotate(c.held, c.n), c.rotate) << c.held << " + " << c.n;
}

TEST(LogFiles, CreatedNewWithFreshSuffixAndClosedUnderFirstFreeNumber) {
  const ScratchDir scratch("files-basic");
  const auto& dir = scratch.path();
  auto created = create_log_file(dir, "tvl_trace_");
  ASSERT_TRUE(created.has_value());
  LogFile file = std::move(*created);
  // The suffix is fresh for each created file: four and eight lowercase hex digits.
  EXPECT_TRUE(std::regex_match(file.suffix, std::regex("^[0-9a-f]{4}-[0-9a-f]{8}$"))) << file.suffix;
  EXPECT_EQ(file.open_path.filename().string(), "~tvl_trace_1-" + file.suffix);
  EXPECT_EQ(file.bytes_written, 0u);
  const std::string text = "(1a2b): hello\r\n";
  ASSERT_TRUE(append_to_log_file(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  // A successful append adds the appended size to bytes_written.
  EXPECT_EQ(file.bytes_written, text.size());
  const std::string suffix = file.suffix;
  // Finalizing renames the file from "~tvl_trace_1-…" to its closed name, using the first free
  // number.
  ASSERT_TRUE(finalize_log_file(std::move(file)));
  EXPECT_EQ(entry_names(dir), std::vector<std::string>{"tvl_trace_1-" + suffix});
  EXPECT_EQ(test_support::read_file(dir / ("tvl_trace_1-" + suffix)), text);
}

// Names already taken in the folder push the number up.
TEST(LogFiles, NameCollisions) {
  const std::string suffix = "0aff-6553f100";
  enum class Taken { OpenNameFile, ClosedNameFile, ClosedNameFolder };
  for (Taken taken : {Taken::OpenNameFile, Taken::ClosedNameFile, Taken::ClosedNameFolder}) {
    SCOPED_TRACE(static_cast<int>(taken));
    const ScratchDir scratch("files-collide");
    const auto& dir = scratch.path();
    // Each case blocks one name: the open name with a file, or the closed name with a file or a
    // folder.
    if (taken == Taken::OpenNameFile) test_support::write_file(dir / ("~1-" + suffix), "other");
    if (taken == Taken::ClosedNameFile) test_support::write_file(dir / ("1-" + suffix), "other");
    if (taken == Taken::ClosedNameFolder) std::filesystem::create_directory(dir / ("1-" + suffix));
    auto created = create_log_file_with_suffix(dir, "", suffix);
    ASSERT_TRUE(created.has_value());
    LogFile& file = *created;
    // Only a taken open name pushes the open number up; a taken closed name does not.
    EXPECT_EQ(file.open_path.filename().string(), taken == Taken::OpenNameFile ? "~2-" + suffix : "~1-" + suffix);
    ASSERT_TRUE(finalize_log_file(std::move(file)));
    const std::vector<std::string> expected =
        taken == Taken::OpenNameFile ? std::vector<std::string>{"1-" + suffix, "~1-" + suffix}
                                     : std::vector<std::string>{"1-" + suffix, "2-" + suffix};
    EXPECT_EQ(entry_names(dir), expected);
    if (taken == Taken::ClosedNameFile) {
      // The existing closed file is never overwritten.
      EXPECT_EQ(test_support::read_file(dir / ("1-" + suffix)), "other");
    }
  }
}

TEST(LogFiles, RenameReplacesAnExistingFile) {
  const ScratchDir scratch("files-replace");
  const auto& dir = scratch.path();
  test_support::write_file(dir / "a", "new");
  test_support::write_file(dir / "b", "old");
  // rename_replacing overwrites an existing destination instead of failing.
  ASSERT_TRUE(platform::rename_replacing(dir / "a", dir / "b"));
  EXPECT_EQ(entry_names(dir), std::vector<std::string>{"b"});
  EXPECT_EQ(test_support::read_file(dir / "b"), "new");
}

TEST(LogFiles, CreationInMissingFolderReturnsTheOsError) {
  const ScratchDir scratch("files-missing");
  const auto dir = scratch.path() / "absent";
  auto created = create_log_file(dir, "");
  ASSERT_FALSE(created.has_value());
#ifdef _WIN32
  // Only the Windows error code and text are checked; elsewhere the test checks just that creation
  // fails.
  EXPECT_EQ(created.error().code, ERROR_PATH_NOT_FOUND);
  const std::string text = base::os_error_text(created.error());
  EXPECT_TRUE(std::regex_match(text, std::regex("^[^\\r\\n]*[^\\s] \\(os error 3\\)$"))) << text;
#endif
}

#ifdef _WIN32
// While a file is open, every other open of it fails, whatever it shares.
TEST(LogFiles, OpenFileIsNotShared) {
  const ScratchDir scratch("files-unshared");
  auto created = create_log_file(scratch.path(), "");
  ASSERT_TRUE(created.has_value());
  const LogFile& file = *created;
  const DWORD accesses[] = {GENERIC_READ, GENERIC_WRITE, DELETE};
  for (DWORD access : accesses) {
    // Every access is tried with full sharing, so a failure can only come from how the log file
    // itself was opened.
    const base::UniqueHfile other(CreateFileW(file.open_path.c_str(), access,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(other.valid()) << access;
    if (!other.valid()) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
}

TEST(OsErrors, TextOfKnownAndUnknownCodes) {
  // Windows and Wine word their messages differently; the message is the system's, trimmed.
  const std::string known = base::os_error_text(base::OsError{5});
  EXPECT_TRUE(std::regex_match(known, std::regex("^[^\\r\\n]*[^\\s] \\(os error 5\\)$"))) << known;
  // A code with no system message falls back to the "OS Error N (FormatMessageW() returned error
  // M)" text.
  const std::string unknown = base::os_error_text(base::OsError{0x3FFFFFF0});
  EXPECT_TRUE(std::regex_match(unknown, std::regex("^OS Error 1073741808 \\(FormatMessageW\\(\\) returned error "
                                                   "[0-9]+\\) \\(os error 1073741808\\)$")))
      << unknown;
}
#endif

// The drain's structured form reads the code as an unsigned 32-bit number,
// where the text form shows HRESULTs signed.
TEST(OsErrors, StructuredFormOfCodesAndHresults) {
  const base::OsError denied{5};
  EXPECT_EQ(to_log_debug(denied), "Os { code: 5, message: " + events::quoted(base::os_error_text(denied)) + " }");
  // As a signed 32-bit value 0x80070006 is -2147024890; read unsigned it is 2147942406.
  const base::OsError hresult{static_cast<std::int32_t>(0x80070006)};
  const std::string debug = to_log_debug(hresult);
  EXPECT_EQ(debug.rfind("Os { code: 2147942406, message: \"", 0), 0u) << debug;
  EXPECT_NE(base::os_error_text(hresult).find("(os error -2147024890)"), std::string::npos);
}

// ---- LogWriter -------------------------------------------------------------------

struct WriterRun {
  ScratchDir scratch;
  std::filesystem::path dir;
  // The writer receives the flag as a copy of this shared pointer, so the test can still set it.
  FlushFlag flag = new_flag();
  int flushes = 0;
  // Declared last, so the writer is destroyed first, while the folder and the flushes counter its
  // callback touches still exist.
  std::unique_ptr<LogWriter> writer;
  explicit WriterRun(const std::string& name) : scratch(name), dir(scratch.path()) {
    writer = std::make_unique<LogWriter>(dir, flag, [this] { ++flushes; });
  }
};

TEST(LogWriter, FewLinesThenReleaseLeaveOneClosedFileWithOneStream) {
  WriterRun run("writer-few");
  const std::string text = "first line\nsecond line\nthird\n";
  // Two writes go into one stream; nothing is written to disk until the stream ends.
  ASSERT_TRUE(run.writer->write(text.substr(0, 11)));
  ASSERT_TRUE(run.writer->write(text.substr(11)));
  EXPECT_TRUE(entry_names(run.dir).empty()) << "nothing is on disk before the first stream";
  run.writer.reset();
  const auto names = entry_names(run.dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(logs_test::kClosedLogName))) << names[0];
  // The first closed file in an empty folder takes number 1.
  EXPECT_EQ(names[0].substr(0, 2), "1-");
  const auto inflated = python_inflate(run.dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  EXPECT_EQ(inflated.sizes.size(), 1u);
  EXPECT_EQ(inflated.trailing, 0u);
  EXPECT_EQ(inflated.text, text);
  // The only stream end was the destruction, and it called on_flush once.
  EXPECT_EQ(run.flushes, 1);
}

TEST(LogWriter, NoTextLeavesNoFileAndEmptyWritesChangeNothing) {
  WriterRun run("writer-empty");
  ASSERT_TRUE(run.writer->write(std::string_view()));
  run.writer->flush_stream();
  // flush_stream calls on_flush even when there is no stream to write.
  EXPECT_EQ(run.flushes, 1) << "on_flush runs even without a stream";
  run.flag->store(true);
  ASSERT_TRUE(run.writer->write(std::string_view()));
  // An empty write returns before reading the flag, so the flag stays set.
  EXPECT_TRUE(run.flag->load()) << "an empty write does not look at the flag";
  run.writer->flush_stream();
  run.writer.reset();
  EXPECT_TRUE(entry_names(run.dir).empty());
}

TEST(LogWriter, FlushFlagEndsTheStreamAfterTheFirstChunk) {
  WriterRun run("writer-flag");
  const std::string text(3 * kStreamBytes + 100, 'x');
  run.flag->store(true);
  // The flag is read and cleared after the first chunk of kStreamBytes, which ends that stream;
  // the rest forms one stream at the drop.
  ASSERT_TRUE(run.writer->write(text));
  EXPECT_FALSE(run.flag->load());
  EXPECT_EQ(run.flushes, 1);
  run.writer.reset();
  const auto names = entry_names(run.dir);
  ASSERT_EQ(names.size(), 1u);
  const auto inflated = python_inflate(run.dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  // The two streams hold kStreamBytes and then the remaining 2 × kStreamBytes + 100 bytes of text.
  EXPECT_EQ(inflated.lengths, (std::vector<std::size_t>{kStreamBytes, 2 * kStreamBytes + 100}));
  EXPECT_EQ(inflated.text, text);
}

// Text that does not compress ends a stream once about 1 MiB is out.
TEST(LogWriter, StreamsEndAtOneMebibyteOfCompressedData) {
  WriterRun run("writer-size");
  std::string all;
  for (unsigned i = 0; i < 40; ++i) {
    // 40 pieces of about 100 KB each give roughly 4 MB of poorly compressing text: several
    // streams, but still under the rotation size, so one file.
    const std::string piece = random_text(100'000 + i, i);
    all += piece;
    ASSERT_TRUE(run.writer->write(piece));
  }
  run.writer.reset();
  const auto names = entry_names(run.dir);
  ASSERT_EQ(names.size(), 1u);
  const auto inflated = python_inflate(run.dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  EXPECT_EQ(inflated.text, all);
  ASSERT_GE(inflated.sizes.size(), 3u);
  for (std::size_t i = 0; i + 1 < inflated.sizes.size(); ++i) {
    // A stream ends only after at least kStreamBytes - kCompressBuffer compressed bytes. It can
    // overshoot by some buffered write output, so the upper bound allows twice one write's size.
    EXPECT_GT(inflated.sizes[i], kStreamBytes - kCompressBuffer);
    EXPECT_LT(inflated.sizes[i], kStreamBytes + 2 * 100'100);
  }
}

// The exact edge: a file takes a stream that brings it to 5 MiB, not one byte more.
TEST(LogWriter, RotatesAtTheExactSizeEdge) {
  const std::string first = "opening text\n";
  const std::string second = random_text(5000, 7);
  // The stream of `second` alone, to learn its compressed size.
  std::size_t n = 0;
  {
    WriterRun probe("writer-rotate-probe");
    ASSERT_TRUE(probe.writer->write(second));
    probe.writer.reset();
    // This relies on `second` compressing to the same n bytes whenever it starts a fresh stream.
    n = python_inflate(probe.dir / entry_names(probe.dir).at(0)).sizes.at(0);
  }
  struct Case {
    std::uint64_t held;
    bool rotates;
  };
  // The other edges of the rule are in the table of RotationRuleEdges.
  for (const Case c : {Case{kMaxFileBytes - n, false}, Case{kMaxFileBytes - n + 1, true}}) {
    SCOPED_TRACE(c.held);
    WriterRun run("writer-rotate");
    ASSERT_TRUE(run.writer->write(first));
    // The first stream is written so the file exists and holds data.
    run.writer->flush_stream();
    ASSERT_NE(run.writer->current_file(), nullptr);
    const std::string first_open = run.writer->current_file()->open_path.filename().string();
    // Only the counter is faked; the real file stays small, but the rotation rule reads this
    // value.
    run.writer->current_file()->bytes_written = c.held;
    ASSERT_TRUE(run.writer->write(second));
    run.writer->flush_stream();
    ASSERT_NE(run.writer->current_file(), nullptr);
    // After a rotation the new file holds only the new stream's n bytes.
    EXPECT_EQ(run.writer->current_file()->bytes_written, c.rotates ? n : c.held + n);
    const auto during = entry_names(run.dir);
    EXPECT_EQ(during.size(), c.rotates ? 2u : 1u);
    if (c.rotates) {
      // The full file is renamed to its closed name before the new file is opened under a higher
      // number.
      EXPECT_EQ(during[0], first_open.substr(1)) << "the full file is closed first";
    }
    run.writer.reset();
    const auto names = entry_names(run.dir);
    ASSERT_EQ(names.size(), c.rotates ? 2u : 1u);
    std::vector<std::string> texts;
    for (const auto& name : names) {
      EXPECT_TRUE(std::regex_match(name, std::regex(logs_test::kClosedLogName))) << name;
      const auto inflated = python_inflate(run.dir / name);
      EXPECT_EQ(inflated.status, "ok");
      EXPECT_EQ(inflated.sizes.size(), c.rotates ? 1u : 2u) << "a stream is never split across files";
      texts.push_back(inflated.text);
    }
    // Sorted because the listing order of the files need not match the order of their texts.
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected =
        c.rotates ? std::vector<std::string>{first, second} : std::vector<std::string>{first + second};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(texts == expected);
  }
}

TEST(LogWriter, FailedCreationLosesTheStreamAndTheNextOneTriesAgain) {
  const ScratchDir scratch("writer-nofolder");
  const auto dir = scratch.path() / "logs";
  auto flag = new_flag();
  int flushes = 0;
  auto writer = std::make_unique<LogWriter>(dir, flag, [&] { ++flushes; });
  // Text is only buffered here, so the missing folder does not make the write fail.
  ASSERT_TRUE(writer->write(std::string_view("lost text\n")));
  ::testing::internal::CaptureStderr();
  // The file can only be created when the stream is written, so the failure is reported on stderr
  // and the stream's text is lost.
  writer->flush_stream();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(flushes, 1) << "on_flush runs after a failed append";
#ifdef _WIN32
  EXPECT_TRUE(std::regex_match(
      err, std::regex("^installer logging: failed to append to log file: [^\\r\\n]*[^\\s] \\(os error 3\\)\n$")))
      << err;
#else
  EXPECT_EQ(err, "installer logging: failed to append to log file: No such file or directory (os error 2)\n");
#endif
  std::filesystem::create_directory(dir);
  // A new folder lets the next stream create its file; only this stream's text survives.
  ASSERT_TRUE(writer->write(std::string_view("kept text\n")));
  writer.reset();
  const auto names = entry_names(dir);
  ASSERT_EQ(names.size(), 1u);
  const auto inflated = python_inflate(dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  EXPECT_EQ(inflated.text, "kept text\n");
}

#ifndef _WIN32
// A stream that the disk cuts off part-way is lost whole: the file is cut back
// to the streams before it, so the ones after it stay readable.
TEST(LogWriter, AppendThatFailsPartWayLeavesOnlyWholeStreams) {
  WriterRun run("writer-cut");
  ASSERT_TRUE(run.writer->write(std::string_view("before the failure\n")));
  run.writer->flush_stream();
  ASSERT_NE(run.writer->current_file(), nullptr);
  const std::uint64_t held = run.writer->current_file()->bytes_written;
  // These 20'000 random characters compress to far more than the 1000 bytes the limit leaves.
  ASSERT_TRUE(run.writer->write(random_text(20'000, 3)));  // compresses to far more than the room left
  std::string err;
  {
    // The limit caps the file size while the stream is written, so the append fails part-way.
    const test_support::FileSizeLimit full(held + 1000);
    ::testing::internal::CaptureStderr();
    run.writer->flush_stream();
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "installer logging: failed to append to log file: File too large (os error 27)\n");
  EXPECT_EQ(run.flushes, 2);
  ASSERT_NE(run.writer->current_file(), nullptr) << "the file stays current";
  // The file is cut back to the bytes held before the failed stream, and the counter matches the
  // real size.
  EXPECT_EQ(run.writer->current_file()->bytes_written, held);
  EXPECT_EQ(std::filesystem::file_size(run.writer->current_file()->open_path), held);
  ASSERT_TRUE(run.writer->write(std::string_view("after the failure\n")));
  run.writer.reset();
  const auto names = entry_names(run.dir);
  ASSERT_EQ(names.size(), 1u);
  const auto inflated = python_inflate(run.dir / names[0]);
  EXPECT_EQ(inflated.status, "ok");
  // The first stream and the later one are both whole, and no torn bytes remain between or after
  // them.
  EXPECT_EQ(inflated.sizes.size(), 2u);
  EXPECT_EQ(inflated.trailing, 0u);
  EXPECT_EQ(inflated.text, "before the failure\nafter the failure\n");
}
#endif

// When even the cut fails, the torn file takes no further stream: it is
// closed as at a rotation and the next stream starts a new file.
TEST(LogWriter, TornFileIsClosedAndTheNextStreamStartsANewOne) {
  WriterRun run("writer-torn");
  ASSERT_TRUE(run.writer->write(std::string_view("before\n")));
  run.writer->flush_stream();
  ASSERT_NE(run.writer->current_file(), nullptr);
  const std::string torn_name = run.writer->current_file()->open_path.filename().string().substr(1);
  // The torn state is set by hand, as if cutting the file back had failed.
  run.writer->current_file()->torn = true;
  ASSERT_TRUE(run.writer->write(std::string_view("after\n")));
  run.writer->flush_stream();
  ASSERT_NE(run.writer->current_file(), nullptr);
  // The new file starts untorn.
  EXPECT_FALSE(run.writer->current_file()->torn);
  const auto during = entry_names(run.dir);
  ASSERT_EQ(during.size(), 2u);
  // The torn file is closed first, so it lists ahead of the new open file.
  EXPECT_EQ(during[0], torn_name) << "the torn file is closed under its closed name";
  run.writer.reset();
  std::vector<std::string> texts;
  for (const auto& name : entry_names(run.dir)) texts.push_back(python_inflate(run.dir / name).text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"after\n", "before\n"}));
}

#ifndef _WIN32
// Windows keeps an open folder from being removed; elsewhere the rename at the end can fail.
TEST(LogWriter, FailedFinalRenameIsReportedAndNothingElseHappens) {
  const ScratchDir scratch("writer-finalize");
  const auto dir = scratch.path() / "logs";
  std::filesystem::create_directory(dir);
  // A null on_flush is accepted.
  auto writer = std::make_unique<LogWriter>(dir, new_flag(), nullptr);
  ASSERT_TRUE(writer->write(std::string_view("text\n")));
  writer->flush_stream();
  // The folder disappears under the open file, so the rename at destruction fails.
  std::filesystem::remove_all(dir);
  ::testing::internal::CaptureStderr();
  writer.reset();
  // Destruction reports only the failed finalize on stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "installer logging: failed to finalize log file: No such file or directory (os error 2)\n");
}
#endif

}  // namespace
}  // namespace logging

// The channel and its worker under the real Windows API: records written by
// another process (the trace_writer helper), start failures, and stop.
// Each test uses channel names of its own, so tests run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/logging/src/trace_channel_windows.hpp"
#include "installer/logging/tests/trace/trace_support.hpp"
#include "test_support/src/test_support.hpp"

namespace logging {

// Gives tests start_with, which takes hooks into the worker, plus the ingestor's shutdown event
// and a bounded check that its worker thread has ended.
struct TraceIngestorTestAccess {
  using Hooks = TraceIngestor::Hooks;
  static base::Result<TraceIngestor, LoggingError> start(const std::filesystem::path& folder,
                                                         const TraceChannelNames& names, Hooks hooks) {
    return TraceIngestor::start_with(folder, names, std::move(hooks));
  }
  // Returned by reference so that a test can replace the event the ingestor signals on stop.
  static SharedEvent& shutdown(TraceIngestor& ingestor) { return ingestor.shutdown_; }
  static bool ended_within(const TraceIngestor& ingestor, DWORD ms) { return ingestor.worker_ended_within(ms); }
};

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test_support::entry_names;
using test_support::read_file;
using test_support::ScratchDir;
using trace_test::is_closed_trace_name;
using Access = TraceIngestorTestAccess;

struct Channel {
  // Each Channel gets a fresh suffix, so the three named kernel objects differ between tests
  // running at the same time.
  std::wstring suffix = trace_test::unique_suffix();
  TraceChannelNames names{L"ZARERU_BUFFER" + suffix, L"ZARERU_BUFFER_READY" + suffix, L"ZARERU_DATA_READY" + suffix};
};

// Unwraps a start result; on failure it records the error and aborts, since there is no ingestor
// to hand back.
TraceIngestor started(base::Result<TraceIngestor, LoggingError> result) {
  if (!result) {
    ADD_FAILURE() << "start failed: " << to_log_text(result.error());
    std::abort();
  }
  return std::move(*result);
}

// The writer's exit code; none when it could not start or did not end.
std::optional<DWORD> write_records(const Channel& channel, const std::vector<std::wstring>& records) {
  const std::filesystem::path writer(TRACE_WRITER);
  // The writer gets the channel suffix, then one argument per record, in order.
  std::wstring command = test_support::quote_arg(writer.wstring()) + L" " + channel.suffix;
  for (const auto& r : records) command += L" " + r;
  return test_support::run_and_wait(writer, command);
}

// The one closed trace file's content; fails when there is not exactly one.
std::string only_trace_file(const std::filesystem::path& folder) {
  const auto names = entry_names(folder);
  // Any entry count other than one, or a single entry without a closed trace file's name, fails
  // the test.
  if (names.size() != 1 || !is_closed_trace_name(names[0], 1)) {
    ADD_FAILURE() << "expected one closed trace file, found " << ::testing::PrintToString(names);
    return {};
  }
  return read_file(folder / names[0]);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Matches may overlap, because the next search starts one character after the last match.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A second handle to `handle` with only `access`.
base::UniqueHandle duplicate_with(HANDLE handle, DWORD access) {
  // A duplicate in the same process that is not inheritable; its reduced access makes just the
  // calls needing the missing right fail.
  base::UniqueHandle out;
  EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), out.put(), access, FALSE, 0));
  return out;
}

// ---- Records from another process ------------------------------------------------------

struct RecordCase {
  const char* name;
  std::vector<std::wstring> records;  // trace_writer arguments
  std::string file;                   // expected trace file content; empty: no file
  std::vector<std::string> console;   // expected in the worker's console lines
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// The console line for a record whose text is not valid UTF-16.
const std::string kReadFailed =
    "[TraceIngestor] failed to read trace record, error: trace buffer contains invalid UTF-16: invalid utf-16: "
    "lone surrogate found";

// Each record argument is a value, a colon, then UTF-16 units in hexadecimal, where u*n repeats a
// unit n times. The file shows the value in hexadecimal, so 6699 appears as 1a2b and 4294967295 as
// ffffffff, and each record becomes one CRLF-ended line. Only 2000 units are read, so 61*1999
// followed by a surrogate pair leaves the pair's first half last and makes that record invalid,
// while the next record is still written. A zero unit ends the text.
std::vector<RecordCase> record_cases() {
  return {
      {"value_6699_five_letters", {L"6699:48,61,6c,6c,6f"}, "(1a2b): Hallo\r\n", {}},
      {"value_0_empty_text", {L"0:0"}, "(0): \r\n", {}},
      {"exactly_2000_units_2001st_ignored", {L"3:61*2000,62"}, "(3): " + std::string(2000, 'a') + "\r\n", {}},
      {"lone_surrogate_at_unit_2000_then_channel_goes_on",
       {L"5:61*1999,d83d,de00", L"6:6f,6b"},
       "(6): ok\r\n",
       {kReadFailed}},
      {"only_invalid_record_leaves_no_file", {L"7:dc00"}, "", {kReadFailed}},
      {"records_in_order_with_a_leftover_cleared",
       {L"1:61,62,63,64,65,66", L"2:78,0", L"4294967295:d83d,de00"},
       "(1): abcdef\r\n(2): x\r\n(ffffffff): \xf0\x9f\x98\x80\r\n",
       {}},
  };
}

class TraceRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(TraceRecords, WriterRecordsBecomeLinesOfOneClosedFile) {
  const RecordCase& c = GetParam();
  const ScratchDir records_dir("records");
  const auto folder = records_dir.path();
  Channel channel;
  test_support::StdoutCapture capture;
  {
    TraceIngestor ingestor = started(TraceIngestor::start(folder, channel.names));
    EXPECT_THAT(entry_names(folder), IsEmpty());  // no file before the first line
    EXPECT_EQ(write_records(channel, c.records), std::optional<DWORD>(0));
    ingestor.stop();
    // Stop returns with the file closed under its final name.
    if (c.file.empty()) {
      EXPECT_THAT(entry_names(folder), IsEmpty());
    } else {
      EXPECT_EQ(only_trace_file(folder), c.file);
    }
  }
  const std::string console = capture.text();
  for (const auto& line : c.console) EXPECT_THAT(console, HasSubstr(line));
  // Exactly one read-failure line per expected console text, and exactly one started and one
  // stopped line, whatever the records.
  EXPECT_EQ(count(console, "[TraceIngestor] failed to read trace record"), c.console.size());
  EXPECT_EQ(count(console, "[TraceIngestor] worker started"), 1u);
  EXPECT_EQ(count(console, "[TraceIngestor] worker stopped"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Writer, TraceRecords, ::testing::ValuesIn(record_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceWorker, ConsoleLinesCarryTheWholeThreadName) {
  Channel channel;
  test_support::StdoutCapture capture;
  const ScratchDir name_dir("name");
  { TraceIngestor ingestor = started(TraceIngestor::start(name_dir.path(), channel.names)); }
  // The ingestor was started and dropped at once, which logs its started and stopped lines; both
  // must carry the full thread name.
  const std::string console = capture.text();
  // Time, level, then the name in full although it is longer than the 13-character column.
  EXPECT_THAT(console, HasSubstr(" INFO TVL_TRACE_INGESTOR [installer/logging/src/trace_channel_windows.cpp:"));
  EXPECT_THAT(console, HasSubstr("] [TraceIngestor] worker started\n"));
  EXPECT_EQ(count(console, " TVL_TRACE_INGESTOR ["), 2u);
}

TEST(TraceWorker, NoRecordsNoFileAndStopIsQuick) {
  const ScratchDir idle_dir("idle");
  const auto folder = idle_dir.path();
  Channel channel;
  test_support::StdoutCapture capture;
  TraceIngestor ingestor = started(TraceIngestor::start(folder, channel.names));
  const auto before = std::chrono::steady_clock::now();
  ingestor.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  const std::string console = capture.text();
  // Quick means without the abandon wait; a loaded machine may take a while to join.
  EXPECT_LT(took, std::chrono::milliseconds(TraceIngestor::kAbandonAfterMs));
  EXPECT_THAT(console, HasSubstr("[TraceIngestor] worker stopped"));
  // An idle worker never creates a file.
  EXPECT_THAT(entry_names(folder), IsEmpty());
  // The channel objects are gone: the names can be created again.
  TraceIngestor again = started(TraceIngestor::start(folder, channel.names));
}

TEST(TraceWorker, MissingFolderReportsEachRecordAndKeepsTheChannel) {
  const ScratchDir missing_dir("missing");
  // The folder does not exist and is never created, so every record fails to be written, while the
  // channel still serves later writer runs.
  const auto folder = missing_dir.path() / "not-there";
  Channel channel;
  test_support::StdoutCapture capture;
  {
    TraceIngestor ingestor = started(TraceIngestor::start(folder, channel.names));
    EXPECT_EQ(write_records(channel, {L"1:61", L"2:62"}), std::optional<DWORD>(0));
    EXPECT_EQ(write_records(channel, {L"3:63"}), std::optional<DWORD>(0));
  }
  const std::string console = capture.text();
  // Three records over two writer runs give three failure lines.
  EXPECT_EQ(count(console, "[TraceIngestor] failed to write trace record, error: "), 3u);
  EXPECT_THAT(console, HasSubstr(base::os_error_text(base::OsError{ERROR_PATH_NOT_FOUND})));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The writer helper gives up only when its runner ends it: a worker slowed
// down by a loaded machine still gets every record (here: answered after 11 s).
TEST(TraceWriterHelper, WaitsForAWorkerThatAnswersLate) {
  Channel channel;
  // The test acts as the ingestor: it creates the section and both events under the channel's
  // names before the writer starts.
  const base::UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                      kTraceBufferSize, channel.names.buffer.c_str()));
  ASSERT_TRUE(section);
  const base::UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, kTraceBufferSize));
  ASSERT_TRUE(view);
  const base::UniqueHandle data_ready(CreateEventW(nullptr, FALSE, FALSE, channel.names.data_ready.c_str()));
  const base::UniqueHandle buffer_ready(CreateEventW(nullptr, FALSE, FALSE, channel.names.buffer_ready.c_str()));
  ASSERT_TRUE(data_ready && buffer_ready);

  const std::filesystem::path writer_exe(TRACE_WRITER);
  const base::ProcessHandles writer = test_support::start_process(
      writer_exe, test_support::quote_arg(writer_exe.wstring()) + L" " + channel.suffix + L" 7:61,62");
  ASSERT_TRUE(writer.process);
  // The writer waits for buffer-ready; signalling it only after 11 s shows the writer keeps
  // waiting that long.
  Sleep(11000);
  ASSERT_TRUE(SetEvent(buffer_ready.get()));
  // The writer fills the buffer and then signals data-ready.
  ASSERT_EQ(WaitForSingleObject(data_ready.get(), 30000), WAIT_OBJECT_0);
  const auto* bytes = static_cast<const std::uint8_t*>(view.get());
  // Record layout: the value from byte 0, then the text as little-endian UTF-16 from byte 4, here
  // 7 and "ab".
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4), 4), std::string("a\0b\0", 4));
  // The writer's exit with 0 is awaited only after this second buffer-ready.
  ASSERT_TRUE(SetEvent(buffer_ready.get()));
  EXPECT_EQ(test_support::wait_for_exit(writer, std::chrono::seconds(30)), std::optional<DWORD>(0));
}

// ---- Start failures ----------------------------------------------------------------------

struct ClashCase {
  const char* name;
  int object;  // 0 section, 1 data-ready, 2 buffer-ready
  std::string_view context;
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class TraceStartClash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(TraceStartClash, ExistingObjectFailsWithCode183AndLeavesNothingBehind) {
  const ClashCase& c = GetParam();
  Channel channel;
  base::UniqueHandle blocker;
  // A blocker of the same kind and name as the object start creates makes that creation find an
  // existing object.
  if (c.object == 0) {
    blocker.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, channel.names.buffer.c_str()));
  } else {
    blocker.reset(CreateEventW(nullptr, FALSE, FALSE,
                               (c.object == 1 ? channel.names.data_ready : channel.names.buffer_ready).c_str()));
  }
  ASSERT_TRUE(blocker);

  const ScratchDir clash_dir("clash");
  auto result = TraceIngestor::start(clash_dir.path(), channel.names);
  ASSERT_FALSE(result.has_value());
  const std::string text = to_log_text(result.error());
  // The error text is the failing step's context, a colon, then the OS message for 183, which ends
  // in its number.
  EXPECT_EQ(text, std::string(c.context) + ": " + base::os_error_text(base::OsError{183}));
  EXPECT_THAT(text, ::testing::EndsWith(" (os error 183)"));

  // What the failed start created was released: with the blocker gone, a start works.
  blocker.reset();
  const ScratchDir clash_dir2("clash");
  TraceIngestor ingestor = started(TraceIngestor::start(clash_dir2.path(), channel.names));
}

INSTANTIATE_TEST_SUITE_P(Objects, TraceStartClash,
                         ::testing::Values(ClashCase{"section", 0, kCreateMappingContext},
                                           ClashCase{"data_ready", 1, kCreateDataReadyContext},
                                           ClashCase{"buffer_ready", 2, kCreateBufferReadyContext}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceStart, NameTakenByAnotherKindOfObjectGivesTheHresult) {
  Channel channel;
  // A mutex holds the section's name, so the mapping creation fails with a code other than 183.
  base::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, channel.names.buffer.c_str()));
  ASSERT_TRUE(mutex);
  const ScratchDir kind_dir("kind");
  auto result = TraceIngestor::start(kind_dir.path(), channel.names);
  ASSERT_FALSE(result.has_value());
  // ERROR_INVALID_HANDLE as an HRESULT, 0x80070006, shown as a signed number.
  EXPECT_THAT(to_log_text(result.error()),
              ::testing::AllOf(::testing::StartsWith("create ZARERU file mapping: "),
                               ::testing::EndsWith(" (os error -2147024890)")));
}

TEST(TraceStart, SecondStartInTheSameProcessFailsWhileTheFirstRuns) {
  Channel channel;
  const ScratchDir second_dir("second");
  const auto folder = second_dir.path();
  TraceIngestor first = started(TraceIngestor::start(folder, channel.names));
  // The first ingestor holds the file mapping, so the second start fails there with 183.
  auto second = TraceIngestor::start(folder, channel.names);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(to_log_text(second.error()),
            "create ZARERU file mapping: " + base::os_error_text(base::OsError{183}));
  // The first one still takes records.
  EXPECT_EQ(write_records(channel, {L"9:6f,6b"}), std::optional<DWORD>(0));
  first.stop();
  EXPECT_EQ(only_trace_file(folder), "(9): ok\r\n");
}

TEST(TraceStart, WorkerEndingBeforeItsReportGivesWorkerExited) {
  Channel channel;
  Access::Hooks hooks;
  // Ends the worker with a fatal error right after it has opened the channel, so start never
  // receives the worker's report.
  hooks.after_open = [](TraceWorkerState&) { itl::fatal("broken on purpose"); };
  const ScratchDir exited_dir("exited");
  auto result = Access::start(exited_dir.path(), channel.names, std::move(hooks));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_log_text(result.error()), "trace ingestor worker exited before startup completed");
  // The worker's objects were released as it unwound.
  const ScratchDir exited_dir2("exited");
  TraceIngestor ingestor = started(TraceIngestor::start(exited_dir2.path(), channel.names));
}

// ---- The worker's wait and its failures --------------------------------------------------

TEST(TraceWorker, ShutdownWinsOverPendingData) {
  Channel channel;
  // Manual-reset and unnamed, so it stays set and only this test can see it.
  auto shutdown = std::make_shared<const base::UniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const ScratchDir wins_dir("wins");
  // The state is opened directly and run_worker runs on this thread, so its wait sees both events
  // already set.
  auto opened = open_shared_buffer(wins_dir.path(), channel.names, shutdown);
  ASSERT_TRUE(opened.has_value());
  TraceWorkerState& state = *opened;
  // A record with value 1 and text "x", in the layout the writer uses.
  std::memcpy(state.buffer(), "\x01\0\0\0x\0\0\0", 8);
  ASSERT_TRUE(SetEvent(state.data_ready.get()));
  ASSERT_TRUE(SetEvent(shutdown->get()));

  test_support::StdoutCapture capture;
  run_worker(state);
  const std::string console = capture.text();
  EXPECT_THAT(console, HasSubstr("[TraceIngestor] worker stopped"));
  EXPECT_FALSE(state.files.current);                                    // the record was not read
  EXPECT_EQ(WaitForSingleObject(state.data_ready.get(), 0), WAIT_OBJECT_0);  // and is still pending
  EXPECT_EQ(state.buffer()[4], 'x');
}

struct WorkerFailureCase {
  const char* name;
  bool break_wait;  // else break the buffer-ready signal
  std::string record;
  // stopped_record says whether the worker still logs its stopped line after the failure.
  bool stopped_record;
};

void PrintTo(const WorkerFailureCase& c, std::ostream* os) { *os << c.name; }

class TraceWorkerFailure : public ::testing::TestWithParam<WorkerFailureCase> {};

TEST_P(TraceWorkerFailure, WorkerEndsAndStopReturnsAtOnce) {
  const WorkerFailureCase& c = GetParam();
  Channel channel;
  Access::Hooks hooks;
  // Runs after the channel is opened and swaps one handle for a weaker duplicate of the same
  // event.
  hooks.after_open = [&c](TraceWorkerState& state) {
    // A handle without the right needed for the call makes exactly that call fail.
    if (c.break_wait) {
      state.data_ready = duplicate_with(state.data_ready.get(), EVENT_MODIFY_STATE);
    } else {
      state.buffer_ready = duplicate_with(state.buffer_ready.get(), SYNCHRONIZE);
    }
  };
  test_support::StdoutCapture capture;
  const ScratchDir failure_dir("failure");
  TraceIngestor ingestor = started(Access::start(failure_dir.path(), channel.names, std::move(hooks)));
  // The worker must end on its own after the failure, so stop() only has to join it.
  ASSERT_TRUE(Access::ended_within(ingestor, 5000));
  const auto before = std::chrono::steady_clock::now();
  ingestor.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  const std::string console = capture.text();
  // At once: without the abandon wait, which a loaded machine can tell apart from a slow join.
  EXPECT_LT(took, std::chrono::milliseconds(TraceIngestor::kAbandonAfterMs));
  EXPECT_THAT(console, HasSubstr(c.record));
  // The buffer-ready failure logs no stopped line; the wait failure logs one.
  EXPECT_EQ(count(console, "[TraceIngestor] worker stopped"), c.stopped_record ? 1u : 0u);
  EXPECT_THAT(console, Not(HasSubstr("panicked")));
}

// A wait needs SYNCHRONIZE and SetEvent needs EVENT_MODIFY_STATE, so each duplicate lacks exactly
// what its call needs. The buffer-ready failure is reported as the access-denied HRESULT.
INSTANTIATE_TEST_SUITE_P(
    Calls, TraceWorkerFailure,
    ::testing::Values(
        WorkerFailureCase{"failed_wait", true,
                          "[TraceIngestor] failed while waiting for trace data, error: " +
                              base::os_error_text(base::OsError{ERROR_ACCESS_DENIED}),
                          true},
        WorkerFailureCase{"failed_first_buffer_ready", false,
                          "[TraceIngestor] failed to signal buffer availability, error: " +
                              base::hresult_text(static_cast<std::int32_t>(0x80070005), base::ComErrorInfo::Take),
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceStop, FailedShutdownSignalDoesNotHang) {
  Channel channel;
  test_support::StdoutCapture capture;
  const ScratchDir signal_dir("signal");
  TraceIngestor ingestor = started(TraceIngestor::start(signal_dir.path(), channel.names));
  // Keeps the real event and gives the ingestor a SYNCHRONIZE-only duplicate, so stop() cannot
  // signal the worker and must give up after the abandon wait.
  SharedEvent real = Access::shutdown(ingestor);
  Access::shutdown(ingestor) = std::make_shared<const base::UniqueHandle>(duplicate_with(real->get(), SYNCHRONIZE));
  const auto before = std::chrono::steady_clock::now();
  ingestor.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  // Let the abandoned worker end before the test's objects go.
  SetEvent(real->get());
  Sleep(100);
  const std::string console = capture.text();
  // Bounds: at least the abandon wait less 100 ms of slack, and at most that wait plus 1 s.
  EXPECT_LT(took, std::chrono::milliseconds(TraceIngestor::kAbandonAfterMs + 1000));
  EXPECT_GE(took, std::chrono::milliseconds(TraceIngestor::kAbandonAfterMs - 100));
  EXPECT_THAT(console, HasSubstr("[TraceIngestor] failed to signal shutdown, error: " +
                                 base::hresult_text(static_cast<std::int32_t>(0x80070005), base::ComErrorInfo::Take)));
}

TEST(TraceStop, WorkerFatalDuringShutdownIsReported) {
  Channel channel;
  Access::Hooks hooks;
  // Fatal error in the worker just before it releases its objects on shutdown.
  hooks.before_release = [](TraceWorkerState&) { itl::fatal("broken on purpose"); };
  test_support::StdoutCapture capture;
  {
    const ScratchDir fatal_dir("fatal");
    // Leaving the block destroys the ingestor, which stops the worker.
    TraceIngestor ingestor = started(Access::start(fatal_dir.path(), channel.names, std::move(hooks)));
  }
  const std::string console = capture.text();
  // Made by the stopping thread, here the main thread.
  const auto at = console.find("[TraceIngestor] worker thread panicked during shutdown\n");
  ASSERT_NE(at, std::string::npos) << console;
  // The text from the start of the line up to the message must show level ERRO and the thread name
  // main, padded to its column.
  const auto line_start = console.rfind('\n', at) + 1;
  EXPECT_THAT(console.substr(line_start, at - line_start), HasSubstr(" ERRO main          [installer/logging/src/"));
}

TEST(TraceHresult, TextOfALastErrorCode) {
  // hresult_from_win32 puts the low 16 bits under 0x8007, so 5 gives 0x80070005 and 0x12345 gives
  // 0x80072345. Zero stays zero, and a value already in the failure range passes unchanged.
  EXPECT_EQ(base::hresult_from_win32(5), static_cast<std::int32_t>(0x80070005));
  EXPECT_EQ(base::hresult_from_win32(0x12345), static_cast<std::int32_t>(0x80072345));
  EXPECT_EQ(base::hresult_from_win32(0), 0);
  EXPECT_EQ(base::hresult_from_win32(static_cast<std::int32_t>(0x80004005)), static_cast<std::int32_t>(0x80004005));
  // The system's message for the Win32 code, trimmed, then the HRESULT in hexadecimal.
  std::string message = base::os_error_text(base::OsError{ERROR_ACCESS_DENIED});
  // Strips the os-error suffix, leaving only the system message for code 5.
  message.resize(message.size() - std::string_view(" (os error 5)").size());
  ASSERT_FALSE(message.empty());
  const auto take = base::ComErrorInfo::Take;
  EXPECT_EQ(base::hresult_text(static_cast<std::int32_t>(0x80070005), take), message + " (0x80070005)");
  // No message for this code: the number alone.
  EXPECT_EQ(base::hresult_text(static_cast<std::int32_t>(0xA0CD1234), take), "0xA0CD1234");
}

}  // namespace
}  // namespace logging

// Records as the worker reads them from the buffer, their lines, and the
// trace files those lines go to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "installer/logging/src/tarvelo_trace_ingestor.hpp"
#include "installer/logging/tests/trace/trace_support.hpp"
#include "test_support/src/test_support.hpp"

namespace logging {
namespace {

using Buffer = std::array<std::uint8_t, kTraceBufferSize>;

// The buffer as a writer leaves it: the value, then exactly `units`.
Buffer make_buffer(std::uint32_t value, const std::u16string& units) {
  // Value-initialised, so every byte past the listed units is zero, and a record without a NUL
  // among its units still ends at the first zero unit after them.
  Buffer buffer{};
  // Little-endian: byte i holds bits 8i to 8i+7, so 6699 (0x1A2B) is stored as 2B 1A 00 00.
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(value >> (8 * i));
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Each UTF-16 unit goes little-endian at offset 4 + 2i; for example, unit 0xD83D at index 0
    // puts 3D at byte 4 and D8 at byte 5.
    buffer[4 + 2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    buffer[5 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return buffer;
}

struct LineCase {
  const char* name;
  std::uint32_t value;
  std::u16string units;
  // The expected line includes the value in lower-case hex, the text as UTF-8 and a closing CRLF.
  std::string line;  // empty: the record is rejected
};

std::u16string repeat(char16_t unit, std::size_t count) { return std::u16string(count, unit); }

// The text is cut at 2000 units: with 1998 'a's a surrogate pair fills units 1999 and 2000 and is
// kept, but with 1999 'a's only its high half falls inside the limit, so the record is rejected as
// a lone surrogate.
std::vector<LineCase> line_cases() {
  return {
      {"five_letters", 6699, u"Hallo", "(1a2b): Hallo\r\n"},
      {"zero_and_empty_text", 0, u"", "(0): \r\n"},
      {"all_bits", 0xFFFFFFFF, u"x", "(ffffffff): x\r\n"},
      {"text_stops_at_nul", 16, std::u16string(u"ab\0cd", 5), "(10): ab\r\n"},
      {"non_ascii", 1, u"Gr\u00fc\u00dfe \u65e5\u672c", "(1): Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac\r\n"},
      {"surrogate_pair", 2, u"a\U0001F600b", "(2): a\xf0\x9f\x98\x80" "b\r\n"},
      {"exactly_2000_units_then_more", 3, repeat(u'a', 2000) + u"bc", "(3): " + std::string(2000, 'a') + "\r\n"},
      {"pair_ending_at_unit_2000", 4, repeat(u'a', 1998) + u"\U0001F600",
       "(4): " + std::string(1998, 'a') + "\xf0\x9f\x98\x80\r\n"},
      {"pair_cut_at_unit_2000", 5, repeat(u'a', 1999) + u"\U0001F600", ""},
      {"lone_high_before_nul", 6, u"a\xD83D", ""},
      {"lone_low", 7, u"\xDE00z", ""},
      {"reversed_pair", 8, u"\xDE00\xD83D", ""},
  };
}

// Makes gtest print a failing case by its name rather than by its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TraceLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, BufferBecomesLineOrIsRejected) {
  const LineCase& c = GetParam();
  const Buffer buffer = make_buffer(c.value, c.units);
  const auto result = trace_line_from_buffer(buffer);
  // Every rejected case expects the same message, whether the surrogate is cut, unpaired, reversed
  // or followed by the NUL.
  if (c.line.empty()) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_log_text(result.error()), "trace buffer contains invalid UTF-16: invalid utf-16: lone surrogate found");
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.line);
  }
}

// The name generator turns each case's name into the test name, so the names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, TraceLine, ::testing::ValuesIn(line_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Trace files -----------------------------------------------------------------

using test_support::entry_names;
using test_support::ScratchDir;
using trace_test::is_closed_trace_name;
using test_support::read_file;

// An empty line opens no file, and finishing when no file is open still succeeds.
TEST(TraceFiles, EmptyLineCreatesNoFileAndNoLineNoFile) {
  const ScratchDir scratch("files");
  const auto folder = scratch.path();
  // The second member starts empty, so no file is open until the first non-empty line.
  TraceFiles files{folder, std::nullopt};
  EXPECT_TRUE(write_trace_line(files, ""));
  EXPECT_TRUE(finish_trace_file(files));
  EXPECT_THAT(entry_names(folder), ::testing::IsEmpty());
}

TEST(TraceFiles, LinesGoToOneOpenFileThatFinishesUnderItsClosedName) {
  const ScratchDir scratch("files");
  const auto folder = scratch.path();
  TraceFiles files{folder, std::nullopt};
  ASSERT_TRUE(write_trace_line(files, "(1): a\r\n"));
  ASSERT_TRUE(write_trace_line(files, "(2): b\r\n"));
  const auto open = entry_names(folder);
  ASSERT_EQ(open.size(), 1u);
  // The open file carries a leading '~' in front of its closed name; 16 bytes are the two 8-byte
  // lines.
  EXPECT_TRUE(is_closed_trace_name(open[0].substr(1), 1)) << open[0];
  EXPECT_EQ(open[0][0], '~');
  ASSERT_TRUE(files.current);
  EXPECT_EQ(files.current->bytes_written, 16u);

  // Finishing renames the file to drop the '~' and leaves no current file.
  ASSERT_TRUE(finish_trace_file(files));
  EXPECT_FALSE(files.current);
  const auto closed = entry_names(folder);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], open[0].substr(1));
  EXPECT_EQ(read_file(folder / closed[0]), "(1): a\r\n(2): b\r\n");
}

// A failed open leaves no current file, so each later line tries to open again; lines that failed
// are not kept for later.
TEST(TraceFiles, MissingFolderFailsEachLineAndIsRetried) {
  const ScratchDir scratch("files");
  const auto folder = scratch.path() / "not-yet";
  TraceFiles files{folder, std::nullopt};
  EXPECT_FALSE(write_trace_line(files, "(1): lost\r\n"));
  EXPECT_FALSE(write_trace_line(files, "(2): lost\r\n"));
  EXPECT_FALSE(files.current);
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(write_trace_line(files, "(3): kept\r\n"));
  ASSERT_TRUE(finish_trace_file(files));
  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(folder / names[0]), "(3): kept\r\n");
}

#ifndef _WIN32
// A line that the disk cuts off part-way is lost whole; the next line starts
// where the last whole one ended.
TEST(TraceFiles, LineThatFailsPartWayLeavesOnlyWholeLines) {
  const ScratchDir scratch("files");
  const auto folder = scratch.path();
  TraceFiles files{folder, std::nullopt};
  const std::string first = "(1): before the failure\r\n";
  ASSERT_TRUE(write_trace_line(files, first));
  {
    // Caps the file 10 bytes past the first line, so the 607-byte second line cannot fit and the
    // write fails with EFBIG.
    const test_support::FileSizeLimit full(first.size() + 10);
    const auto written = write_trace_line(files, "(2): " + std::string(600, 'x') + "\r\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EFBIG);
  }
  ASSERT_TRUE(files.current) << "the file stays current";
  // The partly written bytes have been cut back, so the count still matches the first line alone.
  EXPECT_EQ(files.current->bytes_written, first.size());
  ASSERT_TRUE(write_trace_line(files, "(3): after the failure\r\n"));
  ASSERT_TRUE(finish_trace_file(files));
  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(folder / names[0]), first + "(3): after the failure\r\n");
}
#endif

// When even the cut fails, the next line goes to a new file.
TEST(TraceFiles, TornFileIsClosedAndTheNextLineStartsANewOne) {
  const ScratchDir scratch("files");
  const auto folder = scratch.path();
  TraceFiles files{folder, std::nullopt};
  ASSERT_TRUE(write_trace_line(files, "(1): before\r\n"));
  // Marks the file as one whose cut failed, so the next write has to close it and start another.
  files.current->torn = true;
  ASSERT_TRUE(write_trace_line(files, "(2): after\r\n"));
  // 12 is the length of "(2): after\r\n", so the new file holds only the second line.
  EXPECT_EQ(files.current->bytes_written, 12u);
  ASSERT_TRUE(finish_trace_file(files));
  const auto names = entry_names(folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0][0], '~');
  EXPECT_NE(names[1][0], '~');
  std::vector<std::string> contents{read_file(folder / names[0]), read_file(folder / names[1])};
  // Sorted, so the check does not depend on the order of the file names.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"(1): before\r\n", "(2): after\r\n"}));
}

struct RotationCase {
  const char* name;
  std::size_t held;  // bytes already in the file
  std::size_t next;  // length of the next line
  bool rotates;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class TraceRotation : public ::testing::TestWithParam<RotationCase> {};

// The limit is 5,242,880 bytes: 5,242,879 + 1 reaches it exactly and stays, while 5,242,879 + 2
// and 5,242,880 + 1 go past it and start a new file.
TEST_P(TraceRotation, LinePastFiveMebibytesStartsNextFile) {
  const RotationCase& c = GetParam();
  const ScratchDir scratch("rotation");
  const auto folder = scratch.path();
  TraceFiles files{folder, std::nullopt};
  const std::string first(c.held, 'x');
  const std::string second(c.next, 'y');
  ASSERT_TRUE(write_trace_line(files, first));
  ASSERT_TRUE(write_trace_line(files, second));

  const auto during = entry_names(folder);
  if (c.rotates) {
    // The full file is already closed under its final name; the line is in a new open file.
    ASSERT_EQ(during.size(), 2u);
    // Index 0 is the closed file and index 1 the open one, which matches a byte order in which '~'
    // comes after 't'.
    EXPECT_TRUE(is_closed_trace_name(during[0], 1)) << during[0];
    EXPECT_EQ(during[1][0], '~');
    EXPECT_TRUE(read_file(folder / during[0]) == first);
    EXPECT_EQ(files.current->bytes_written, c.next);
  } else {
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(files.current->bytes_written, c.held + c.next);
  }
  ASSERT_TRUE(finish_trace_file(files));
  // Every file closed; together they hold both lines, each whole in one file.
  std::vector<std::string> contents;
  for (const auto& name : entry_names(folder)) {
    EXPECT_NE(name[0], '~') << name;
    contents.push_back(read_file(folder / name));
  }
  // Sorted by size, largest first, so the big first line comes before the short second one.
  std::sort(contents.begin(), contents.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::vector<std::string> expected =
      c.rotates ? std::vector<std::string>{first, second} : std::vector<std::string>{first + second};
  EXPECT_TRUE(contents == expected) << "files: " << contents.size();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TraceRotation,
                         ::testing::Values(RotationCase{"fills_exactly", 5'242'879, 1, false},
                                           RotationCase{"one_byte_over", 5'242'879, 2, true},
                                           RotationCase{"full_file", 5'242'880, 1, true},
                                           RotationCase{"small_lines", 100, 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace logging

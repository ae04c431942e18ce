#pragma once
// Capture of the application setup's trace channel.
//
// The setup writes one record at a time into a shared 4096-byte buffer: a
// 32-bit value at offset 0 and NUL-terminated UTF-16 text from offset 4. Each
// record becomes one line "(<hex value>): <text>\r\n" in a plain-text trace
// file in the log folder, named like the installer logs with "tvl_trace_".
// This header holds the portable part; TraceIngestor, which owns the channel
// and the worker thread, is in trace_channel_windows.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {

inline constexpr std::size_t kTraceBufferSize = 4096;
inline constexpr std::size_t kTraceTextOffset = 4;
// Units of text read at most; the rest of the buffer is ignored.
inline constexpr std::size_t kTraceMaxUnits = 2000;

using TraceBuffer = std::span<const std::uint8_t, kTraceBufferSize>;

// The buffer held text that is not well-formed UTF-16.
struct TraceDecodeError {
  friend bool operator==(const TraceDecodeError&, const TraceDecodeError&) = default;
};
// "trace buffer contains invalid UTF-16: invalid utf-16: lone surrogate found"
std::string to_log_text(const TraceDecodeError& error);

// The value at offset 0 (little-endian) and the text units from offset 4, up
// to the first NUL or the 2000th unit.
struct TraceRecord {
  std::uint32_t value = 0;
  std::u16string text;
};
TraceRecord read_trace_record(TraceBuffer buffer);

// "(" + lower-case hex value + "): " + text + "\r\n".
std::string format_trace_line(std::uint32_t value, std::string_view text);

// The trace line of the buffer's record, or the decoding error.
base::Result<std::string, TraceDecodeError> trace_line_from_buffer(TraceBuffer buffer);

// The worker's trace files: the folder and the file being written, if any.
struct TraceFiles {
  std::filesystem::path folder;
  std::optional<LogFile> current;
};

// Appends one line, creating the first file on demand and starting a new file
// before a line that would take the current one past 5 MiB. A line that fails
// is lost; a failed creation is tried again with the next line.
base::Result<void, base::OsError> write_trace_line(TraceFiles& files, std::string_view line);

// Takes the current file out and gives it its closed name.
base::Result<void, base::OsError> finish_trace_file(TraceFiles& files);

}  // namespace logging

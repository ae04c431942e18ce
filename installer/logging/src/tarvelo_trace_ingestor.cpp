#include "installer/logging/src/tarvelo_trace_ingestor.hpp"

#include <cstdio>
#include <utility>

#include "base/src/utf.hpp"

namespace logging {

std::string to_log_text(const TraceDecodeError&) {
  return "trace buffer contains invalid UTF-16: invalid utf-16: lone surrogate found";
}

TraceRecord read_trace_record(TraceBuffer buffer) {
  TraceRecord record;
  record.value = static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
                 (static_cast<std::uint32_t>(buffer[2]) << 16) | (static_cast<std::uint32_t>(buffer[3]) << 24);
  for (std::size_t i = 0; i < kTraceMaxUnits; ++i) {
    const std::size_t at = kTraceTextOffset + 2 * i;
    const auto unit = static_cast<char16_t>(buffer[at] | (buffer[at + 1] << 8));
    if (unit == 0) break;
    record.text.push_back(unit);
  }
  return record;
}

std::string format_trace_line(std::uint32_t value, std::string_view text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(value));
  std::string line;
  line.reserve(text.size() + 16);
  line += '(';
  line += hex;
  line += "): ";
  line += text;
  line += "\r\n";
  return line;
}

base::Result<std::string, TraceDecodeError> trace_line_from_buffer(TraceBuffer buffer) {
  const TraceRecord record = read_trace_record(buffer);
  auto text = base::utf16_to_utf8(record.text);
  if (!text) return base::unexpected(TraceDecodeError{});
  return format_trace_line(record.value, *text);
}

base::Result<void, base::OsError> write_trace_line(TraceFiles& files, std::string_view line) {
  if (line.empty()) return {};
  if (!files.current) {
    auto created = create_log_file(files.folder, kTracePrefix);
    if (!created) return base::unexpected(created.error());
    files.current = std::move(*created);
  }
  if (must_rotate(*files.current, line.size())) {
    LogFile full = std::move(*files.current);
    files.current.reset();
    if (auto finalized = finalize_log_file(std::move(full)); !finalized) return finalized;
    auto created = create_log_file(files.folder, kTracePrefix);
    if (!created) return base::unexpected(created.error());
    files.current = std::move(*created);
  }
  return append_to_log_file(*files.current,
                            std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

base::Result<void, base::OsError> finish_trace_file(TraceFiles& files) {
  if (!files.current) return {};
  LogFile file = std::move(*files.current);
  files.current.reset();
  return finalize_log_file(std::move(file));
}

}  // namespace logging

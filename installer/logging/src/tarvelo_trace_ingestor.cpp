#include "installer/logging/src/tarvelo_trace_ingestor.hpp"

#include <cstdio>
#include <utility>

#include "events/src/logging.hpp"

namespace logging {

std::string trace_decode_error_text(const TraceDecodeError&) {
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

std::optional<std::string> decode_utf16_strict(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  // Well-formed, so the lossy conversion replaces nothing.
  return events::utf16_to_utf8_lossy(units);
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

std::variant<std::string, TraceDecodeError> trace_line_from_buffer(TraceBuffer buffer) {
  const TraceRecord record = read_trace_record(buffer);
  auto text = decode_utf16_strict(record.text);
  if (!text) return TraceDecodeError{};
  return format_trace_line(record.value, *text);
}

std::optional<OsError> write_trace_line(TraceFiles& files, std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (!files.current) {
    auto created = create_log_file(files.folder, kTracePrefix);
    if (auto* error = std::get_if<OsError>(&created)) return *error;
    files.current = std::move(std::get<LogFile>(created));
  }
  if (must_rotate(files.current->bytes_written, line.size())) {
    LogFile full = std::move(*files.current);
    files.current.reset();
    if (auto error = finalize_log_file(std::move(full))) return error;
    auto created = create_log_file(files.folder, kTracePrefix);
    if (auto* error = std::get_if<OsError>(&created)) return *error;
    files.current = std::move(std::get<LogFile>(created));
  }
  return append_to_log_file(*files.current,
                            std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

std::optional<OsError> finish_trace_file(TraceFiles& files) {
  if (!files.current) return std::nullopt;
  LogFile file = std::move(*files.current);
  files.current.reset();
  return finalize_log_file(std::move(file));
}

}  // namespace logging

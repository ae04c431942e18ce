/*
 * Formats log records and routes them to the calling thread's logger or, when none is set, a
 * console logger built once from EVENTS_LOG and EVENTS_LOG_TO_STDERR. The console drain filters by
 * level, builds one line of time, level tag, padded thread name, source site, message and
 * key-value pairs, and writes it under a process-wide lock. format_message fills "{}" and "{:?}"
 * placeholders from the argument list.
 */
#include "events/src/logging.hpp"

#include <array>
#include <cstdio>
#include <mutex>

#include "events/src/platform.hpp"
#include "inheritable_thread_local/src/thread.hpp"

namespace events {
namespace {

// Both tables are indexed by the numeric Level value, so their order must follow the Level
// enumeration.
constexpr std::array<std::string_view, 6> kShortNames = {"CRIT", "ERRO", "WARN", "INFO", "DEBG", "TRCE"};
constexpr std::array<std::string_view, 6> kLevelNames = {"CRITICAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring ASCII case over the shorter of the two lengths.
bool prefix_match(std::string_view text, std::string_view name) noexcept {
  // Because only the shorter length is compared, both abbreviations such as "w" and longer words
  // such as "warning" match "WARN".
  const std::size_t n = std::min(text.size(), name.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii_lower(text[i]) != ascii_lower(name[i])) return false;
  }
  return true;
}

// Process-wide console lock: held for a whole record so lines never interleave.
std::mutex& console_lock() {
  static std::mutex m;
  return m;
}

void append_two(std::string& out, int v) {
  // The tens digit is taken mod 10, so only the last two digits of v are written; 7 becomes "07".
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

std::size_t utf8_length(std::string_view s) noexcept {
  std::size_t n = 0;
  // Counts every byte that is not a 10xxxxxx continuation byte, which for valid UTF-8 is the
  // number of code points.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string_view level_short_name(Level level) noexcept { return kShortNames[static_cast<std::size_t>(level)]; }

std::optional<std::uint8_t> parse_level_name(std::string_view text) noexcept {
  // An empty text would match every name over zero characters, so it is refused first.
  if (text.empty()) return std::nullopt;
  if (prefix_match(text, "OFF")) return std::nullopt;
  // The first match in table order wins; for example "d" gives 4, the index of "DEBUG".
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (prefix_match(text, kLevelNames[i])) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

namespace {
// The calling thread's logger, else the console logger, borrowed for `use`.
template <class Use>
void use_current_logger(Use&& use) {
  itl::SlotCell<LoggerHandle>* cell = LoggerSlot::access();
  // With no cell there is no logger to choose, not even the console fallback, so the call is
  // handed to itl::fatal.
  if (!cell) itl::fatal(itl::kTlsDestroyed);
  // The shared borrow is held across the whole call to `use`.
  itl::SharedBorrow borrow(cell->borrow);
  use(cell->value ? *cell->value : default_logger());
}
}  // namespace

void with_current_logger(const Record& record) {
  use_current_logger([&](const LoggerHandle& logger) { logger.drain->log(record, *logger.pairs); });
}

void flush_current_logger() {
  use_current_logger([](const LoggerHandle& logger) { logger.drain->flush(); });
}

const LoggerHandle& default_logger() {
  // Never destroyed: a thread may still log while the exit handlers run.
  static const LoggerHandle* const logger = new LoggerHandle(build_default_logger());
  return *logger;
}

LoggerHandle build_default_logger() {
  use_binary_stdio();
  // The mere presence of EVENTS_LOG_TO_STDERR, whatever its value, picks stderr.
  std::FILE* stream = read_env_unicode("EVENTS_LOG_TO_STDERR") ? stderr : stdout;
  // 5 is the index of "TRACE", the most verbose level; an EVENTS_LOG that does not parse keeps it.
  std::uint8_t level = 5;
  if (auto value = read_env_unicode("EVENTS_LOG")) {
    if (auto parsed = parse_level_name(*value)) level = *parsed;
  }
  return LoggerHandle{std::make_shared<ConsoleDrain>(stream, level), std::make_shared<const PairList>()};
}

void append_message_and_pairs(std::string& out, const Record& record, const PairList& logger_pairs) {
  out += record.message;
  // With no message the first pair needs no leading ", "; e.g. message "open" with pair k, v gives
  // "open, k: v", and an empty message gives "k: v".
  bool first = record.message.empty();
  auto write_pair = [&](const Pair& p) {
    if (!first) out += ", ";
    first = false;
    out += p.key;
    out += ": ";
    out += p.value;
  };
  // Logger pairs come before the record's own pairs.
  for (const Pair& p : logger_pairs) write_pair(p);
  for (const Pair& p : record.pairs) write_pair(p);
}

std::string format_console_line(const Record& record, const PairList& logger_pairs) {
  std::string line;
  line.reserve(64 + record.message.size());
  const LocalTime t = local_time_now();
  append_two(line, t.hour);
  line += ':';
  append_two(line, t.minute);
  line += ':';
  append_two(line, t.second);
  line += '.';
  // Milliseconds take three digits: 7 becomes "0" then "07", 345 becomes "3" then "45".
  line += static_cast<char>('0' + t.millisecond / 100);
  append_two(line, t.millisecond % 100);
  line += ' ';
  line += level_short_name(record.level);
  line += ' ';
  const std::string_view name = itl::display_thread_name();
  line += name;
  // Pads to 13 columns counted in code points, not bytes, so non-ASCII names line up; longer names
  // are not cut.
  for (std::size_t n = utf8_length(name); n < 13; ++n) line += ' ';
  line += ' ';
  line += '[';
  line += record.site.file;
  line += ':';
  line += std::to_string(record.site.line);
  line += "] ";
  append_message_and_pairs(line, record, logger_pairs);
  line += '\n';
  return line;
}

void ConsoleDrain::log(const Record& record, const PairList& logger_pairs) {
  std::lock_guard lock(console_lock());
  // Higher Level values are more verbose; a record above level_ is dropped before any formatting.
  if (static_cast<std::uint8_t>(record.level) > level_) return;
  const std::string line = format_console_line(record, logger_pairs);
  // A line that cannot be written is dropped; the stream's error state is
  // cleared so that later lines are tried again.
  if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size() || std::fflush(stream_) != 0) {
    std::clearerr(stream_);
  }
}

bool ConsoleDrain::is_enabled(Level level) const {
  // Trace reports disabled here whatever level_ is.
  return level != Level::Trace && static_cast<std::uint8_t>(level) <= level_;
}

namespace detail {

std::string format_message(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Doubled braces are checked first, so "{{" and "}}" always give one literal brace.
    if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && format.substr(i, 2) == "{}" && next < args.size()) {
      args[next].plain(out, args[next].object);
      ++next;
      i += 1;
    } else if (c == '{' && format.substr(i, 4) == "{:?}" && next < args.size()) {
      args[next].debug(out, args[next].object);
      ++next;
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace events

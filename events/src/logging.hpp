#pragma once
// The logging front door: every log statement of both programs goes through
// with_current_logger, which picks the calling thread's LOGGER or the console
// logger DEFAULT_LOGGER.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/src/utf.hpp"
#include "events/src/quoted.hpp"
#include "inheritable_thread_local/src/inheritable.hpp"

namespace events {

enum class Level : std::uint8_t { Critical = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Trace = 5 };

// CRIT, ERRO, WARN, INFO, DEBG, TRCE.
std::string_view level_short_name(Level level) noexcept;

// Level number for an EVENTS_LOG value, or none (see the matching rules in the .cpp).
std::optional<std::uint8_t> parse_level_name(std::string_view text) noexcept;

struct CallSite {
  std::string_view file;  // repo-relative, as the build recorded it
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string_view module;
};

struct Pair {
  std::string_view key;
  std::string value;
  friend bool operator==(const Pair&, const Pair&) = default;
};
using PairList = std::vector<Pair>;

struct Record {
  Level level = Level::Info;
  CallSite site;
  std::string message;
  PairList pairs;  // in the order written at the call site
};

class Drain {
 public:
  virtual ~Drain() = default;
  virtual void log(const Record& record, const PairList& logger_pairs) = 0;
  virtual bool is_enabled(Level level) const = 0;
  // Returns once every record logged so far is where the drain keeps it; a
  // drain that holds nothing back does nothing.
  virtual void flush() {}
};

// A logger value: shared references to its drain and to its own pairs.
struct LoggerHandle {
  LoggerHandle() = default;
  LoggerHandle(std::shared_ptr<Drain> drain, std::shared_ptr<const PairList> pairs = std::make_shared<const PairList>())
      : pairs(std::move(pairs)), drain(std::move(drain)) {}

  // Declared first so that it is released last: a value lets go of its drain
  // before its list.
  std::shared_ptr<const PairList> pairs = std::make_shared<const PairList>();
  std::shared_ptr<Drain> drain;
};

// The front door.
void with_current_logger(const Record& record);
// Flushes the calling thread's logger (or the console logger): called before
// waits whose end the program does not control, so the records survive a kill.
void flush_current_logger();

// The console logger, built on first use from EVENTS_LOG and EVENTS_LOG_TO_STDERR.
const LoggerHandle& default_logger();
LoggerHandle build_default_logger();

struct LoggerSlotTag {};
using LoggerSlot = itl::ThreadSlot<LoggerHandle, LoggerSlotTag>;
using LoggerSlotOps = itl::SlotOps<LoggerHandle, LoggerSlotTag>;
// Key record of the per-thread LOGGER slot.
inline constexpr itl::InheritableKey<LoggerHandle> LOGGER = LoggerSlotOps::key("LOGGER");

// The console drain: one process-wide lock around the format state.
class ConsoleDrain final : public Drain {
 public:
  // `stream` is where lines go; `level` drops records above it.
  ConsoleDrain(std::FILE* stream, std::uint8_t level) : stream_(stream), level_(level) {}
  void log(const Record& record, const PairList& logger_pairs) override;
  bool is_enabled(Level level) const override;
  std::uint8_t level() const noexcept { return level_; }
  std::FILE* stream() const noexcept { return stream_; }

 private:
  std::FILE* stream_;
  std::uint8_t level_;
};

// One console line, without the trailing flush; exposed for formatting tests.
std::string format_console_line(const Record& record, const PairList& logger_pairs);

// Text of a log-file line's message and pairs: "msg, k: v" (no comma when the message is empty).
void append_message_and_pairs(std::string& out, const Record& record, const PairList& logger_pairs);

// Stdio without newline translation, so lines end in a bare LF on Windows too.
void use_binary_stdio() noexcept;

// ---- Rendering values -------------------------------------------------------
// Plain form: strings as they are (UTF-16 converted to UTF-8, lone surrogates
// as U+FFFD), numbers in decimal. Debug form: strings in quoted form.
// Other types provide `std::string to_log_text(const T&)` (found by ADL), and
// optionally `std::string to_log_debug(const T&)`.


namespace detail {

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;
template <class T>
concept WideLike = std::is_convertible_v<const T&, std::wstring_view>;
template <class T>
concept U16Like = std::is_convertible_v<const T&, std::u16string_view>;
template <class T>
concept HasLogText = requires(const T& v) {
  { to_log_text(v) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasLogDebug = requires(const T& v) {
  { to_log_debug(v) } -> std::convertible_to<std::string>;
};

template <class T>
void render_plain(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    out += v;
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_enum_v<T> && !HasLogText<T>) {
    out += std::to_string(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
#ifdef _WIN32
    out += base::wide_to_utf8_lossy(v.native());
#else
    out += v.native();
#endif
  } else if constexpr (StringLike<T>) {
    out += std::string_view(v);
  } else if constexpr (WideLike<T>) {
    out += base::wide_to_utf8_lossy(std::wstring_view(v));
  } else if constexpr (U16Like<T>) {
    out += base::utf16_to_utf8_lossy(std::u16string_view(v));
  } else {
    static_assert(HasLogText<T>, "type needs to_log_text() to be logged");
    out += to_log_text(v);
  }
}

template <class T>
void render_debug(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out += quoted(v.native());
  } else if constexpr (StringLike<T>) {
    out += quoted(std::string_view(v));
  } else if constexpr (WideLike<T>) {
    out += quoted(std::wstring_view(v));
  } else if constexpr (U16Like<T>) {
    out += quoted(std::u16string_view(v));
  } else if constexpr (HasLogDebug<T>) {
    out += to_log_debug(v);
  } else {
    render_plain(out, v);
  }
}

struct FormatArg {
  void (*plain)(std::string&, const void*);
  void (*debug)(std::string&, const void*);
  const void* object;
};

template <class T>
FormatArg make_format_arg(const T& v) {
  return FormatArg{[](std::string& out, const void* p) { render_plain(out, *static_cast<const T*>(p)); },
                   [](std::string& out, const void* p) { render_debug(out, *static_cast<const T*>(p)); },
                   &v};
}

// Fills "{}" (plain) and "{:?}" (debug) placeholders; "{{" and "}}" are braces.
std::string format_message(std::string_view format, std::span<const FormatArg> args);

template <class T>
inline constexpr bool is_pair_v = std::is_same_v<std::remove_cvref_t<T>, Pair>;

template <class... Args>
void emit(Level level, const CallSite& site, std::string_view format, Args&&... args) {
  Record record{level, site, {}, {}};
  constexpr std::size_t n_format = ((is_pair_v<Args> ? 0 : 1) + ... + 0);
  constexpr std::size_t n_pairs = sizeof...(Args) - n_format;
  if constexpr (n_format == 0) {
    record.message.assign(format);
  } else {
    FormatArg fargs[n_format];
    std::size_t i = 0;
    auto add = [&fargs, &i](const auto& a) {
      if constexpr (!is_pair_v<decltype(a)>) fargs[i++] = make_format_arg(a);
    };
    (add(args), ...);
    record.message = format_message(format, std::span<const FormatArg>(fargs, n_format));
  }
  if constexpr (n_pairs > 0) {
    record.pairs.reserve(n_pairs);
    auto take = [&record](auto&& a) {
      if constexpr (is_pair_v<decltype(a)>) record.pairs.push_back(std::forward<decltype(a)>(a));
    };
    (take(std::forward<Args>(args)), ...);
  }
  with_current_logger(record);
}

}  // namespace detail

// A key-value pair in plain form.
template <class T>
Pair kv(std::string_view key, const T& value) {
  Pair p{key, {}};
  detail::render_plain(p.value, value);
  return p;
}

// A key-value pair in debug form (texts quoted).
template <class T>
Pair kv_dbg(std::string_view key, const T& value) {
  Pair p{key, {}};
  detail::render_debug(p.value, value);
  return p;
}

}  // namespace events

// A file may set its records' module path by declaring, inside its own namespace,
//   constexpr std::string_view tarvelo_log_module = "installer::windows";
inline constexpr std::string_view tarvelo_log_module{};

#define EVENTS_CALL_SITE ::events::CallSite{__FILE__, __LINE__, 0, tarvelo_log_module}
#define EV_LOG(level, ...) ::events::detail::emit((level), EVENTS_CALL_SITE, __VA_ARGS__)
#define EV_CRIT(...) EV_LOG(::events::Level::Critical, __VA_ARGS__)
#define EV_ERROR(...) EV_LOG(::events::Level::Error, __VA_ARGS__)
#define EV_WARN(...) EV_LOG(::events::Level::Warning, __VA_ARGS__)
#define EV_INFO(...) EV_LOG(::events::Level::Info, __VA_ARGS__)
#define EV_DEBUG(...) EV_LOG(::events::Level::Debug, __VA_ARGS__)
#define EV_TRACE(...) EV_LOG(::events::Level::Trace, __VA_ARGS__)

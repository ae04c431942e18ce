/*
 * POSIX versions of the platform services: environment reads that refuse values that are not
 * well-formed UTF-8, local wall-clock time with milliseconds, and a no-op for binary stdio because
 * POSIX streams translate no newlines.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "events/src/platform.hpp"

namespace events {
namespace {
// Strict UTF-8 check: lead bytes 80..C1 and above F4 fail, continuation bytes must be 10xxxxxx,
// and overlong forms, surrogates and values past U+10FFFF are refused. Example: ED A0 80 decodes
// to 0xD800 and fails.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}
}  // namespace

std::optional<std::string> read_env_unicode(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

LocalTime local_time_now() noexcept {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds since the epoch modulo 1000 give the sub-second part of the same instant that
  // to_time_t turned into seconds.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // localtime_r fills the caller's tm, so concurrent calls share no static buffer.
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

void use_binary_stdio() noexcept {}

}  // namespace events

#include "events/src/quoted.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/src/utf.hpp"

namespace events {
namespace {

struct Range {
  char32_t first;
  char32_t last;  // inclusive
};

// Generated at build time from the Unicode Character Database.
#include "unicode_tables.inc"

// The table must be sorted by first and free of overlaps: upper_bound finds the first range
// starting after c, so only the range before it can hold c. With {0x20,0x7E},{0xA0,0xFF}, c = 0x80
// lands before the second range and 0x80 > 0x7E gives false.
template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) noexcept {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  if (it == std::begin(ranges)) return false;
  --it;
  return c <= it->last;
}

constexpr char kHex[] = "0123456789abcdef";

void append_hex_escape(std::string& out, char32_t c) {
  out += "\\u{";
  char digits[8];
  int n = 0;
  std::uint32_t v = c;
  do {
    digits[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

bool is_printable(char32_t c) noexcept { return in_ranges(kPrintable, c); }
bool is_grapheme_extend(char32_t c) noexcept { return in_ranges(kGraphemeExtend, c); }

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    default: break;
  }
  const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
  // Grapheme extenders are escaped even when printable, so they show as an escape instead of
  // combining with the character before. Surrogates and values past U+10FFFF are escaped without
  // looking at the tables.
  if (surrogate || c > 0x10FFFF || is_grapheme_extend(c) || !is_printable(c)) {
    append_hex_escape(out, c);
  } else {
    base::append_utf8(out, c);
  }
}

std::string quoted(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_escaped(out, c);
  }
  out += '"';
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong 3-byte forms, encoded surrogates and 4-byte values outside U+10000..U+10FFFF count
    // as malformed.
    if (ok && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
      ok = false;
    // Only the lead byte is used up, so decoding restarts at the next byte: E2 28 A1 shows \xe2,
    // then (, then \xa1.
    if (!ok) {
      // Not UTF-8: show the byte itself.
      out += "\\x";
      out += kHex[b0 >> 4];
      out += kHex[b0 & 0xF];
      ++i;
      continue;
    }
    append_escaped(out, c);
    i += len;
  }
  out += '"';
  return out;
}

std::string quoted(std::wstring_view s) {
  // A two-byte wchar_t holds UTF-16 and goes through surrogate pairing; otherwise each wchar_t is
  // taken as one code point.
  if constexpr (sizeof(wchar_t) == 2) {
    return quoted(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
  } else {
    std::string out = "\"";
    for (wchar_t w : s) append_escaped(out, static_cast<char32_t>(w));
    out += '"';
    return out;
  }
}

}  // namespace events

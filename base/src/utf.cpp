/*
 * Converts between UTF-16 and UTF-8 by hand. Surrogate pairs are combined into code points, and
 * append_utf8 writes the bytes of each one. The lossy forms put U+FFFD in place of ill-formed
 * units instead of failing. The strict utf16_to_utf8 validates first and then reuses the lossy
 * path.
 */
#include "base/src/utf.hpp"

namespace base {
namespace {

constexpr bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

bool is_valid_utf16(std::u16string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (is_high_surrogate(c)) {
      // A high surrogate at the end, or one not followed by a low surrogate, is unpaired.
      if (i + 1 >= text.size() || !is_low_surrogate(text[i + 1])) return false;
      ++i;
    } else if (is_low_surrogate(c)) {
      return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Example: U+00E9 gives 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16_to_utf8_lossy(std::u16string_view s) {
  std::string out;
  // Each unit yields at least one byte, so the input size is a lower bound.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  if (!is_valid_utf16(text)) return std::nullopt;
  return utf16_to_utf8_lossy(text);
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1, c = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    }
    bool good = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; good && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        good = false;
      } else {
        c = (c << 6) | (b & 0x3F);
      }
    }
    // Rejects overlong forms, values past 0x10FFFF and encoded surrogates. Example: E0 80 80
    // decodes to 0, below the minimum of 0x800.
    if (good && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) good = false;
    if (!good) {
      out.push_back(u'\uFFFD');
      // Only the lead byte is consumed; each following continuation byte then fails on its own and
      // adds its own U+FFFD.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      // Example: 0x1F600 - 0x10000 = 0xF600, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 =
      // DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

std::string wide_to_utf8_lossy(std::wstring_view s) {
  if constexpr (sizeof(wchar_t) == 2) {
    return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
  } else {
    std::string out;
    for (wchar_t w : s) {
      auto c = static_cast<char32_t>(w);
      // UTF-32 units that are surrogates or above 0x10FFFF become U+FFFD.
      append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? U'\uFFFD' : c);
    }
    return out;
  }
}

}  // namespace base

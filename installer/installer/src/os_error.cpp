#include "installer/installer/src/os_error.hpp"

#include <cstdio>

#include "events/src/logging.hpp"

namespace installer {

namespace {

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Unicode White_Space, as the system's messages may end in any of it.
bool is_unicode_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Tab, line feed, vertical tab, form feed, carriage return and blank.
bool is_ascii_space(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

template <class Pred>
std::u16string_view trim_end(std::u16string_view text, Pred is_space) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_valid_utf16(std::u16string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (is_high_surrogate(c)) {
      if (i + 1 >= text.size() || !is_low_surrogate(text[i + 1])) return false;
      ++i;
    } else if (is_low_surrogate(c)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  if (!is_valid_utf16(text)) return std::nullopt;
  return events::utf16_to_utf8_lossy(text);
}

std::string utf16_to_utf8_lossy(std::u16string_view text) { return events::utf16_to_utf8_lossy(text); }

std::u16string utf8_to_utf16(std::string_view text) {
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
    if (good && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) good = false;
    if (!good) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

std::u16string path_to_utf16(const std::filesystem::path& path) {
#ifdef _WIN32
  return from_wide(path.native());
#else
  return utf8_to_utf16(path.native());
#endif
}

std::filesystem::path utf16_to_path(std::u16string_view text) {
#ifdef _WIN32
  return std::filesystem::path(to_wide(text));
#else
  return std::filesystem::path(utf16_to_utf8_lossy(text));
#endif
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
#ifdef _WIN32
  return events::wide_to_utf8_lossy(path.native());
#else
  return path.native();
#endif
}

std::string to_log_text(const OsError& error) { return fmt_os_error(error); }

std::string compose_os_error_text(std::int32_t code, const std::optional<std::u16string>& system_message,
                                  std::uint32_t lookup_error) {
  std::string out;
  if (system_message) {
    out = utf16_to_utf8_lossy(trim_end(*system_message, is_unicode_space));
  } else {
    out = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
          std::to_string(lookup_error) + ")";
  }
  out += " (os error " + std::to_string(code) + ")";
  return out;
}

std::int32_t hresult_from_win32(std::int32_t code) noexcept {
  if (code <= 0) return code;
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

std::string hresult_hex(std::int32_t hresult) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  return buf;
}

std::string compose_hresult_text(std::int32_t hresult, std::u16string_view message) {
  const std::u16string_view trimmed = trim_end(message, is_ascii_space);
  if (trimmed.empty()) return hresult_hex(hresult);
  return utf16_to_utf8_lossy(trimmed) + " (" + hresult_hex(hresult) + ")";
}

std::string last_error_hresult_text(std::uint32_t last_error) {
  return hresult_error_text(hresult_from_win32(static_cast<std::int32_t>(last_error)));
}

}  // namespace installer

/*
 * Builds the portable parts of error texts. It cuts trailing white space from a message, appends
 * the code, maps Win32 codes to HRESULTs and prints HRESULTs in hexadecimal. The platform files
 * fetch the messages and pass them here.
 */
#include "base/src/os_error.hpp"

#include <cstdio>

#include "base/src/utf.hpp"

namespace base {
namespace {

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

std::string compose_os_error_text(std::int32_t code, const std::optional<std::u16string>& system_message,
                                  std::uint32_t lookup_error) {
  std::string out;
  if (system_message) {
    // Example: message "Access is denied.\r\n" with code 5 gives "Access is denied. (os error 5)".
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
  // Example: 5 gives 0x80070005; 0x12345 keeps only its low bits 0x2345 and gives 0x80072345.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

std::string hresult_hex(std::int32_t hresult) {
  char buf[16];
  // The unsigned cast prints a negative HRESULT as its bit pattern: -2147024891 gives
  // "0x80070005". Sixteen bytes hold the eleven needed.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  return buf;
}

std::string compose_hresult_text(std::int32_t hresult, std::u16string_view message) {
  // Only ASCII white space is cut here, unlike the OS error text.
  const std::u16string_view trimmed = trim_end(message, is_ascii_space);
  if (trimmed.empty()) return hresult_hex(hresult);
  return utf16_to_utf8_lossy(trimmed) + " (" + hresult_hex(hresult) + ")";
}

}  // namespace base

/*
 * Formats a Windows error code as the system's message with trailing whitespace stripped, or as a
 * fallback naming FormatMessageW's own failure, followed by " (os error N)".
 */
#include "installer/logging/src/net/runtime.hpp"

#include <windows.h>

#include "events/src/logging.hpp"

namespace net {

std::string os_error_text(int code) {
  wchar_t buffer[2048];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::string out;
  // With no message available, GetLastError gives the reason, and the text still carries the
  // original code.
  if (n == 0) {
    DWORD failure = GetLastError();
    out = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " + std::to_string(failure) + ")";
  } else {
    std::wstring_view text(buffer, n);
    // System messages end in a line break; stripping it keeps the suffix on the same line.
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                             text.back() == L'\n'))
      text.remove_suffix(1);
    out = events::wide_to_utf8_lossy(text);
  }
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

}  // namespace net

/*
 * Windows versions of the platform services: environment reads through the wide API with a growing
 * buffer and a refusal of lone surrogates, local time from GetLocalTime, and binary mode on stdout
 * and stderr.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "events/src/logging.hpp"
#include "events/src/platform.hpp"

namespace events {

std::optional<std::string> read_env_unicode(const char* name) {
  // Each byte becomes one wide character, so only ASCII names come through unchanged.
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  std::vector<wchar_t> buf(256);
  for (;;) {
    // Cleared first so that a zero return with no error means present and empty, not absent.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // present and empty
    }
    // A buffer too small makes the call return the size needed including the terminator, so the
    // loop resizes to n and asks again.
    if (n < buf.size()) {
      std::u16string_view value(reinterpret_cast<const char16_t*>(buf.data()), n);
      for (std::size_t i = 0; i < value.size(); ++i) {
        const char16_t c = value[i];
        // A high surrogate followed by a low one is a valid pair and both are skipped; any other
        // surrogate is lone and makes the value count as absent.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
          ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
          return std::nullopt;
        }
      }
      return base::utf16_to_utf8_lossy(value);
    }
    buf.resize(n);
  }
}

LocalTime local_time_now() noexcept {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

void use_binary_stdio() noexcept {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace events

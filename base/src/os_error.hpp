#pragma once
// The one operating-system error of the tree, and the texts of OS errors and
// HRESULTs: "<system message> (os error N)" and "<message> (0xXXXXXXXX)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// An operating-system error code: GetLastError, a code a call returned, or
// errno off Windows.
struct OsError {
  std::int32_t code = 0;
  friend bool operator==(const OsError&, const OsError&) = default;
};

// The calling thread's last error. Call right after the failing call.
OsError last_os_error() noexcept;

// "<system message> (os error N)"; see compose_os_error_text.
std::string os_error_text(OsError error);

// The log front door renders an OsError with this (found by argument lookup).
inline std::string to_log_text(const OsError& error) { return os_error_text(error); }

// Whether to take the calling thread's COM error information for an HRESULT text.
enum class ComErrorInfo { Ignore, Take };

// "<message> (0xXXXXXXXX)" with the system's message for the HRESULT. With
// ComErrorInfo::Take (Windows only), the message of the thread's COM error
// information is used when there is one, and that information is cleared;
// call right after the failing call.
std::string hresult_text(std::int32_t hresult, ComErrorInfo info = ComErrorInfo::Ignore);

// Last-error code to HRESULT: codes above 0 get the failure bit and the Win32
// facility over their low 16 bits; 0 and negative values stay as they are.
std::int32_t hresult_from_win32(std::int32_t code) noexcept;

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(std::int32_t hresult);

// The text of an OS error from the system's message, or, when the system had
// none, from the code its message lookup failed with.
std::string compose_os_error_text(std::int32_t code, const std::optional<std::u16string>& system_message,
                                  std::uint32_t lookup_error);

// "<message> (0xXXXXXXXX)", or "0xXXXXXXXX" alone when the message is empty
// after trailing white space is cut.
std::string compose_hresult_text(std::int32_t hresult, std::u16string_view message);

}  // namespace base

#pragma once
// Texts of operating-system errors and HRESULTs, shared by both programs:
// "<system message> (os error N)" and "<message> (0xXXXXXXXX)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace events {

// An operating-system error code (GetLastError, or a code a call returned).
struct OsError {
  std::int32_t code = 0;
  friend bool operator==(const OsError&, const OsError&) = default;
};

// "<system message> (os error N)"; see compose_os_error_text.
std::string fmt_os_error(OsError error);
std::string to_log_text(const OsError& error);

// The text of an OS error from the system's message, or, when the system had
// none, from the code its message lookup failed with.
std::string compose_os_error_text(std::int32_t code, const std::optional<std::u16string>& system_message,
                                  std::uint32_t lookup_error);

// Last-error code to HRESULT: codes above 0 get the failure bit and the Win32
// facility over their low 16 bits; 0 and negative values stay as they are.
std::int32_t hresult_from_win32(std::int32_t code) noexcept;

// "<message> (0xXXXXXXXX)", or "0xXXXXXXXX" alone when the message is empty
// after trailing white space is cut.
std::string compose_hresult_text(std::int32_t hresult, std::u16string_view message);

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(std::int32_t hresult);

// The system's message for an HRESULT, in the form of compose_hresult_text.
std::string hresult_error_text(std::int32_t hresult);

// The HRESULT text of a last-error code.
std::string last_error_hresult_text(std::uint32_t last_error);

#ifdef _WIN32
// The HRESULT text with the message of the calling thread's COM error
// information, taken (and so cleared) here, when there is one; else the
// system's message. Call right after the failing call.
std::string hresult_error_text_with_error_info(std::int32_t hresult);
#endif

}  // namespace events

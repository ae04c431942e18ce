#pragma once
// Shared ground of the installer's platform layer: a small result type,
// operating-system strings (UTF-16, possibly ill-formed) and the texts of
// operating-system errors and HRESULTs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace installer {

// ---- Result -----------------------------------------------------------------

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// A value or an error. Reading the side that is not there is a programming error.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Success of a result without a value.
  Result()
    requires std::is_same_v<T, std::monostate>
      : v_(std::in_place_index<0>) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> v_;
};

// A result without a value: `return {};` is success.
template <class E>
using Status = Result<std::monostate, E>;

// ---- Operating-system strings -------------------------------------------------

// Whether the UTF-16 text has no unpaired surrogate.
bool is_valid_utf16(std::u16string_view text) noexcept;

// UTF-16 to UTF-8; none when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 to UTF-16; an ill-formed byte sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// A path's units as UTF-16 (on Windows the native units, unchanged), and back.
std::u16string path_to_utf16(const std::filesystem::path& path);
std::filesystem::path utf16_to_path(std::u16string_view text);

// A path as text for messages, ill-formed UTF-16 shown as U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline std::wstring to_wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string from_wide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }
#endif

// ---- Error texts ------------------------------------------------------------

// An operating-system error code (GetLastError, or a code a registry call returned).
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

}  // namespace installer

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

#include "events/src/os_error.hpp"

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

using events::compose_hresult_text;
using events::compose_os_error_text;
using events::fmt_os_error;
using events::hresult_error_text;
using events::hresult_from_win32;
using events::hresult_hex;
using events::last_error_hresult_text;
using events::OsError;
#ifdef _WIN32
using events::hresult_error_text_with_error_info;
#endif

}  // namespace installer

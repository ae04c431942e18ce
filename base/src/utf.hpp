#pragma once
// The one family of text conversions between UTF-8 and UTF-16. Windows hands
// out UTF-16 that may be ill-formed (lone surrogates); "lossy" conversions
// show such units as U+FFFD, strict ones refuse them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Whether the text has no unpaired surrogate.
bool is_valid_utf16(std::u16string_view text) noexcept;

// UTF-16 to UTF-8; none when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 to UTF-16; each byte of an ill-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view text);

// wchar_t text (UTF-16 on Windows, UTF-32 elsewhere) to UTF-8, ill-formed
// units as U+FFFD.
std::string wide_to_utf8_lossy(std::wstring_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// A path's units as UTF-16 (on Windows the native units, unchanged), and back.
std::u16string path_to_utf16(const std::filesystem::path& path);
std::filesystem::path utf16_to_path(std::u16string_view text);

// A path as text for messages, ill-formed UTF-16 shown as U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));
// The same units as the other character type, for the Windows API.
inline std::wstring to_wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string from_wide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }
inline std::wstring utf8_to_wide_lossy(std::string_view text) { return to_wide(utf8_to_utf16_lossy(text)); }
#endif

}  // namespace base

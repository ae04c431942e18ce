#pragma once
// The quoted (debug) form of a text or path: "..." with backslash, quote,
// tab, CR, LF and NUL escaped, and \u{..} for characters that are not
// printable, that extend the preceding grapheme, or that are lone surrogates.
#include <string>
#include <string_view>

namespace events {

std::string quoted(std::string_view utf8);
std::string quoted(std::u16string_view utf16);  // ill-formed UTF-16 allowed
std::string quoted(std::wstring_view wide);     // UTF-16 on Windows, UTF-32 elsewhere

// Appends one code point (or lone surrogate) in its escaped form.
void append_escaped(std::string& out, char32_t c);

bool is_printable(char32_t c) noexcept;
bool is_grapheme_extend(char32_t c) noexcept;

}  // namespace events

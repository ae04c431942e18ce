#pragma once
// Choosing a supported locale from the name the system reports.
// Every name returned here is the message table's own static text.
#include <optional>
#include <string_view>

namespace i18n {

// The table's own copy of `name` when a record has exactly that name.
std::optional<std::string_view> supported_locale(std::string_view name) noexcept;

// The supported locale for a name such as "de-DE", "zh-Hant-TW" or "pt-PT"; en_US when none fits.
std::string_view select_locale(std::string_view name);

// The supported locale for what LCIDToLocaleName left in `buffer`: `written` counts the
// units including the terminating NUL and is 0 on failure, which reads as "en-US".
std::string_view select_system_locale(std::u16string_view buffer, int written);

#ifdef _WIN32
// The supported locale of the user's current UI language.
std::string_view user_ui_locale();
#endif

}  // namespace i18n

/*
 * Reads the user's UI language ID, turns it into a locale name in a wide buffer and hands the
 * buffer and its written count to select_system_locale.
 */
#include <windows.h>

#include <array>

#include "installer/i18n/src/locale.hpp"

namespace i18n {

std::string_view user_ui_locale() {
  const LANGID language = GetUserDefaultUILanguage();
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> buffer{};
  const int written = LCIDToLocaleName(language, buffer.data(), static_cast<int>(buffer.size()), 0);
  return select_system_locale(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size()),
                              written);
}

}  // namespace i18n

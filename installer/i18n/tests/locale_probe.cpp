// Prints what the UI-language lookup sees and checks it against the expected locale,
// so that a test can drive it under different host locales.
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "base/src/utf.hpp"
#include "events/src/logging.hpp"
#include "installer/i18n/src/lib.hpp"
#include "installer/i18n/src/locale.hpp"

int main(int argc, char** argv) {
  events::use_binary_stdio();
  const LANGID language = GetUserDefaultUILanguage();
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
  // Repeats the lookup that user_ui_locale does, so the printed name is the raw system name before
  // any selection.
  const int written = LCIDToLocaleName(language, name.data(), static_cast<int>(name.size()), 0);
  const std::string_view selected = i18n::user_ui_locale();
  // The raw name takes written - 1 units to drop the terminator, and prints as empty when the
  // lookup failed.
  std::printf("langid=0x%04x name=%s selected=%s text=%s\n", static_cast<unsigned>(language),
              written > 1 ? base::wide_to_utf8_lossy(std::wstring_view(name.data(), written - 1)).c_str() : "",
              std::string(selected).c_str(),
              std::string(i18n::translate(selected, i18n::MessageKey::UnknownError)).c_str());
  // With no expected locale given, the probe only reports what it sees and succeeds.
  if (argc < 2) return 0;
  const std::string_view expected = argv[1];
  if (selected != expected) {
    std::fprintf(stderr, "expected locale %s\n", argv[1]);
    return 1;
  }
  // Compares each message of the selected and expected names, exiting with 1 at the first
  // difference.
  for (std::size_t i = 0; i < i18n::message_count; ++i) {
    const auto key = static_cast<i18n::MessageKey>(i);
    if (i18n::translate(selected, key) != i18n::translate(expected, key)) {
      std::fprintf(stderr, "message %zu differs from the %s text\n", i, argv[1]);
      return 1;
    }
  }
  return 0;
}

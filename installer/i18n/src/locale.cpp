/*
 * Maps a locale name reported by the system onto one of the message table's records. select_locale
 * turns hyphens into underscores, applies the Chinese script and region aliases and the pt_PT
 * rule, and then tries the whole name. If that fails it tries the part before the first
 * underscore, and finally falls back to en_US. Every result is a view into the table, never into
 * the local copy.
 */
#include "installer/i18n/src/locale.hpp"

#include <algorithm>
#include <string>

#include "base/src/utf.hpp"
#include "installer/i18n/src/lib.hpp"

namespace i18n {
namespace {

constexpr std::string_view english = "en_US";

}  // namespace

std::optional<std::string_view> supported_locale(std::string_view name) noexcept {
  for (const LocaleMessages& record : message_table()) {
    if (record.locale == name) return record.locale;
  }
  return std::nullopt;
}

std::string_view select_locale(std::string_view name) {
  std::string n(name);
  // Windows names use hyphens while the table uses underscores, so "de-DE" becomes "de_DE" before
  // any comparison.
  std::replace(n.begin(), n.end(), '-', '_');

  // Windows reports Chinese by script or by region; the table has one record per script.
  if (n.size() >= 7) {
    // Example: "zh_Hant_HK" is ten characters and starts with zh_Hant, so it becomes zh_TW. The
    // prefix test is case-sensitive, so "zh_hant_TW" keeps its name and later falls back to
    // English.
    if (n.starts_with("zh_Hans")) {
      n = "zh_CN";
    } else if (n.starts_with("zh_Hant")) {
      n = "zh_TW";
    }
  } else if (n.size() == 5) {
    if (n == "zh_HK" || n == "zh_MO") {
      n = "zh_TW";
    } else if (n == "zh_SG" || n == "zh_MY") {
      n = "zh_CN";
    }
    // European Portuguese readers get English rather than the Brazilian texts.
    if (n == "pt_PT") return *supported_locale(english);
  }

  if (auto found = supported_locale(n)) return *found;
  // Example: "de_AT_x" misses, then "de" is tried and found. "_de" gives an empty language part
  // and ends in English.
  if (const auto underscore = n.find('_'); underscore != std::string::npos) {
    if (auto found = supported_locale(std::string_view(n).substr(0, underscore))) return *found;
  }
  return *supported_locale(english);
}

std::string_view select_system_locale(std::u16string_view buffer, int written) {
  if (written > 1) {
    // written includes the terminating NUL, so written - 1 units form the name; the clamp keeps a
    // count larger than the buffer from reading past it.
    const auto units = std::min(static_cast<std::size_t>(written - 1), buffer.size());
    return select_locale(base::utf16_to_utf8_lossy(buffer.substr(0, units)));
  }
  return select_locale("en-US");
}

}  // namespace i18n

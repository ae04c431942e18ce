#include "installer/installer/src/registry.hpp"

#include <algorithm>

#include "base/src/utf.hpp"

namespace installer {

std::u16string to_wide_nul(std::string_view text) {
  std::u16string out = base::utf8_to_utf16_lossy(text);
  out.push_back(u'\0');
  return out;
}

base::Result<std::string, base::OsError> registry_value_to_string(const RegistryValue& value) {
  if (value.vtype != kRegSz && value.vtype != kRegExpandSz && value.vtype != kRegMultiSz) {
    return base::unexpected(base::OsError{kErrorBadFileType});
  }
  std::u16string units(value.bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(value.bytes[2 * i] | (value.bytes[2 * i + 1] << 8));
  }
  std::string text = base::utf16_to_utf8_lossy(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.vtype == kRegMultiSz) std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

RegistryValue string_to_registry_value(std::string_view text) {
  const std::u16string units = to_wide_nul(text);
  RegistryValue value;
  value.vtype = kRegSz;
  value.bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    value.bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return value;
}

std::string updater_key_path(std::string_view build_key) {
  return "Software\\" + std::string(build_key) + "Update\\Update";
}

std::string to_log_text(const RegistryError& error) {
  std::string_view prefix;
  switch (error.step) {
    case RegistryStep::OpenKey: prefix = "failed to open registry key "; break;
    case RegistryStep::ReadValue: prefix = "failed to read registry value "; break;
    case RegistryStep::WriteValue: prefix = "failed to write registry value "; break;
  }
  return std::string(prefix) + error.subject + ": " + base::os_error_text(error.os);
}

}  // namespace installer

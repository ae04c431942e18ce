#include <cstring>

#include "base/src/utf.hpp"
#include "installer/installer/src/registry.hpp"

namespace installer {

namespace {

std::wstring wide_nul(std::string_view text) { return base::to_wide(to_wide_nul(text)); }

// The wide text's pointer: the terminating 0 unit is part of the string.
const wchar_t* z(const std::wstring& s) { return s.data(); }

}  // namespace

base::Result<base::UniqueHkey, base::OsError> open_registry_subkey(HKEY parent, std::string_view path,
                                                                   REGSAM access) {
  const std::wstring wpath = wide_nul(path);
  base::UniqueHkey key;
  const LSTATUS rc = RegOpenKeyExW(parent, z(wpath), 0, access, key.put());
  if (rc != ERROR_SUCCESS) return base::unexpected(base::OsError{rc});
  return key;
}

base::Result<base::UniqueHkey, base::OsError> create_registry_subkey(HKEY parent, std::string_view path,
                                                                     REGSAM access) {
  const std::wstring wpath = wide_nul(path);
  base::UniqueHkey key;
  DWORD disposition = 0;
  const LSTATUS rc = RegCreateKeyExW(parent, z(wpath), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                     key.put(), &disposition);
  if (rc != ERROR_SUCCESS) return base::unexpected(base::OsError{rc});
  return key;
}

base::Result<RegistryValue, base::OsError> get_registry_value(HKEY key, std::string_view name) {
  const std::wstring wname = wide_nul(name);
  std::vector<std::uint8_t> buffer(2048);
  DWORD size = 2048;
  DWORD type = 0;
  for (;;) {
    const LSTATUS rc = RegQueryValueExW(key, z(wname), nullptr, &type, buffer.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      // The value may grow between calls: ask again with the size it now needs.
      if (buffer.size() < size) buffer.resize(size);
      continue;
    }
    if (rc != ERROR_SUCCESS) return base::unexpected(base::OsError{rc});
    if (type > kRegQword) return base::unexpected(base::OsError{kErrorBadFileType});
    buffer.resize(size);
    return RegistryValue{std::move(buffer), static_cast<std::uint8_t>(type)};
  }
}

base::Result<std::string, base::OsError> get_registry_string_value(HKEY key, std::string_view name) {
  auto raw = get_registry_value(key, name);
  if (!raw) return base::unexpected(raw.error());
  return registry_value_to_string(raw.value());
}

base::Result<void, base::OsError> set_registry_string_value(HKEY key, std::string_view name, std::string_view text) {
  const std::wstring wname = wide_nul(name);
  const RegistryValue value = string_to_registry_value(text);
  const LSTATUS rc = RegSetValueExW(key, z(wname), 0, REG_SZ, value.bytes.data(),
                                    static_cast<DWORD>(value.bytes.size()));
  if (rc != ERROR_SUCCESS) return base::unexpected(base::OsError{rc});
  return {};
}

base::Result<void, base::OsError> set_registry_dword_value(HKEY key, std::string_view name, std::uint32_t value) {
  const std::wstring wname = wide_nul(name);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  const LSTATUS rc = RegSetValueExW(key, z(wname), 0, REG_DWORD, bytes, sizeof bytes);
  if (rc != ERROR_SUCCESS) return base::unexpected(base::OsError{rc});
  return {};
}

base::Result<std::string, RegistryError> read_registry_string(HKEY root, std::string_view path,
                                                              std::string_view name) {
  auto key = open_registry_subkey(root, path, kRegistryReadAccess);
  if (!key) return base::unexpected(RegistryError{RegistryStep::OpenKey, std::string(path), key.error()});
  auto text = get_registry_string_value(key->get(), name);
  if (!text) return base::unexpected(RegistryError{RegistryStep::ReadValue, std::string(name), text.error()});
  return std::move(text).value();
}

namespace {

template <class Write>
base::Result<void, RegistryError> write_registry(HKEY root, std::string_view path, std::string_view name,
                                                 Write write) {
  auto key = create_registry_subkey(root, path, kRegistryWriteAccess);
  if (!key) return base::unexpected(RegistryError{RegistryStep::OpenKey, std::string(path), key.error()});
  auto written = write(key->get());
  if (!written) return base::unexpected(RegistryError{RegistryStep::WriteValue, std::string(name), written.error()});
  return {};
}

}  // namespace

base::Result<void, RegistryError> write_registry_dword(HKEY root, std::string_view path, std::string_view name,
                                                       std::uint32_t value) {
  return write_registry(root, path, name, [&](HKEY key) { return set_registry_dword_value(key, name, value); });
}

base::Result<void, RegistryError> write_registry_string(HKEY root, std::string_view path, std::string_view name,
                                                        std::string_view text) {
  return write_registry(root, path, name, [&](HKEY key) { return set_registry_string_value(key, name, text); });
}

base::Result<std::string, UidNotFound> read_updater_uid(std::string_view build_key, UidScope scope) {
  const std::string path = updater_key_path(build_key);
  HKEY roots[2] = {};
  std::size_t n = 0;
  if (scope != UidScope::Machine) roots[n++] = HKEY_CURRENT_USER;
  if (scope != UidScope::User) roots[n++] = HKEY_LOCAL_MACHINE;
  for (std::size_t i = 0; i < n; ++i) {
    auto key = open_registry_subkey(roots[i], path, kRegistryReadAccess);
    if (!key) continue;
    auto uid = get_registry_string_value(key->get(), "uid");
    if (uid && !uid->empty()) return std::move(uid).value();
  }
  return base::unexpected(UidNotFound{path});
}

}  // namespace installer

#pragma once
// The registry values under the product updater's key, always through the
// 32-bit registry view.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/src/handle_windows.hpp"
#endif

namespace installer {

// Registry value types, as the system numbers them.
enum : std::uint8_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegResourceList = 8,
  kRegFullResourceDescriptor = 9,
  kRegResourceRequirementsList = 10,
  kRegQword = 11,
};

// ERROR_BAD_FILE_TYPE: a value of a type that cannot be used.
inline constexpr std::int32_t kErrorBadFileType = 222;

// A value's data exactly as stored, and its type (0..11).
struct RegistryValue {
  std::vector<std::uint8_t> bytes;
  std::uint8_t vtype = kRegNone;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// The text's UTF-16 units and one terminating 0 unit.
std::u16string to_wide_nul(std::string_view text);

// REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ (NULs between strings
// as line feeds) as text, trailing NULs removed; any other type is code 222.
base::Result<std::string, base::OsError> registry_value_to_string(const RegistryValue& value);

// REG_SZ with its terminating NUL: 2n + 2 bytes for n UTF-16 units.
RegistryValue string_to_registry_value(std::string_view text);

// "Software\<build key>Update\Update": the build key runs into the word.
std::string updater_key_path(std::string_view build_key);

enum class UidScope : std::uint8_t { User, Machine, Both };

// The updater key path that was searched without finding a non-empty uid.
struct UidNotFound {
  std::string key_path;
};

// A composite operation's failure: the step, the key path (OpenKey) or value
// name it was about, and the system's code.
enum class RegistryStep : std::uint8_t { OpenKey, ReadValue, WriteValue };

struct RegistryError {
  RegistryStep step = RegistryStep::OpenKey;
  std::string subject;
  base::OsError os;
  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

// "failed to open registry key <path>: ", "failed to read registry value <name>: "
// or "failed to write registry value <name>: ", then the OS error text.
std::string to_log_text(const RegistryError& error);

#ifdef _WIN32

inline constexpr REGSAM kRegistryReadAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;
inline constexpr REGSAM kRegistryWriteAccess = KEY_WRITE | KEY_WOW64_32KEY;

// Keys are held as base::UniqueHkey, which never closes the predefined roots.
base::Result<base::UniqueHkey, base::OsError> open_registry_subkey(HKEY parent, std::string_view path,
                                                                   REGSAM access);
// Creates every missing key on the path, or opens the key when it exists.
base::Result<base::UniqueHkey, base::OsError> create_registry_subkey(HKEY parent, std::string_view path,
                                                                     REGSAM access);

// The raw value, read with a buffer that grows for as long as the system asks.
base::Result<RegistryValue, base::OsError> get_registry_value(HKEY key, std::string_view name);
base::Result<std::string, base::OsError> get_registry_string_value(HKEY key, std::string_view name);
base::Result<void, base::OsError> set_registry_string_value(HKEY key, std::string_view name, std::string_view text);
base::Result<void, base::OsError> set_registry_dword_value(HKEY key, std::string_view name, std::uint32_t value);

// The composite operations; their errors are what the failure record logs.
base::Result<std::string, RegistryError> read_registry_string(HKEY root, std::string_view path,
                                                              std::string_view name);
base::Result<void, RegistryError> write_registry_dword(HKEY root, std::string_view path, std::string_view name,
                                                       std::uint32_t value);
base::Result<void, RegistryError> write_registry_string(HKEY root, std::string_view path, std::string_view name,
                                                        std::string_view text);

// The first non-empty `uid` under the updater key: HKEY_CURRENT_USER, then
// HKEY_LOCAL_MACHINE, as the scope allows. Every failure just moves on.
base::Result<std::string, UidNotFound> read_updater_uid(std::string_view build_key, UidScope scope);

#endif

}  // namespace installer

#pragma once
// The registry values under the product updater's key, always through the
// 32-bit registry view.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer/src/os_error.hpp"

#ifdef _WIN32
#include <windows.h>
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
Result<std::string, OsError> registry_value_to_string(const RegistryValue& value);

// REG_SZ with its terminating NUL: 2n + 2 bytes for n UTF-16 units.
RegistryValue string_to_registry_value(std::string_view text);

// "Software\<build key>Update\Update": the build key runs into the word.
std::string updater_key_path(std::string_view build_key);

enum class UidScope : std::uint8_t { User, Machine, Both };

// The updater key path that was searched without finding a non-empty uid.
struct UidNotFound {
  std::string key_path;
};

#ifdef _WIN32

inline constexpr REGSAM kRegistryReadAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;
inline constexpr REGSAM kRegistryWriteAccess = KEY_WRITE | KEY_WOW64_32KEY;

// An owned key. The predefined roots (HKEY_CURRENT_USER and the like) are never closed.
class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) noexcept : key_(key) {}
  RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { close(); }

  HKEY get() const noexcept { return key_; }
  static bool is_predefined(HKEY key) noexcept;

 private:
  void close() noexcept;
  HKEY key_ = nullptr;
};

Result<RegistryKey, OsError> open_registry_subkey(HKEY parent, std::string_view path, REGSAM access);
// Creates every missing key on the path, or opens the key when it exists.
Result<RegistryKey, OsError> create_registry_subkey(HKEY parent, std::string_view path, REGSAM access);

// The raw value, read with a buffer that grows for as long as the system asks.
Result<RegistryValue, OsError> get_registry_value(HKEY key, std::string_view name);
Result<std::string, OsError> get_registry_string_value(HKEY key, std::string_view name);
Status<OsError> set_registry_string_value(HKEY key, std::string_view name, std::string_view text);
Status<OsError> set_registry_dword_value(HKEY key, std::string_view name, std::uint32_t value);

// The composite operations; errors are the texts the failure record logs.
Result<std::string, std::string> read_registry_string(HKEY root, std::string_view path, std::string_view name);
Status<std::string> write_registry_dword(HKEY root, std::string_view path, std::string_view name,
                                         std::uint32_t value);
Status<std::string> write_registry_string(HKEY root, std::string_view path, std::string_view name,
                                          std::string_view text);

// The first non-empty `uid` under the updater key: HKEY_CURRENT_USER, then
// HKEY_LOCAL_MACHINE, as the scope allows. Every failure just moves on.
Result<std::string, UidNotFound> read_updater_uid(std::string_view build_key, UidScope scope);

#endif

}  // namespace installer

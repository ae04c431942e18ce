#pragma once
// The named kernel mutex that marks a running installer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/src/handle.hpp"
#include "base/src/result.hpp"

namespace installer {

// A handle through which the calling thread owns a mutex: giving it up
// releases ownership, then closes the handle; failures of either are ignored.
struct HeldMutexTraits {
  using type = void*;
  static type invalid() noexcept { return nullptr; }
  static void close(type handle) noexcept;
};
using HeldMutex = base::UniqueAny<HeldMutexTraits>;

// A held named mutex. The name goes after the mutex is given up.
class NamedMutex {
 public:
  NamedMutex(std::u16string name, HeldMutex handle) noexcept : name_(std::move(name)), handle_(std::move(handle)) {}

  const std::u16string& name() const noexcept { return name_; }
  void* handle() const noexcept { return handle_.get(); }

 private:
  std::u16string name_;
  HeldMutex handle_;
};

enum class NamedMutexErrorKind : std::uint8_t { CreateFailed, TimedOut, AlreadyExists, InvalidName, InvalidTimeout };

struct NamedMutexError {
  NamedMutexErrorKind kind;
  std::string text;  // the payload: a system error text, the mutex name or a fixed text
  friend bool operator==(const NamedMutexError&, const NamedMutexError&) = default;
};

inline constexpr std::string_view kInvalidMutexNameText = "mutex name contains invalid UTF-16 characters";
inline constexpr std::string_view kInvalidTimeoutText =
    "timeout does not fit in an unsigned 32-bit number of milliseconds";

std::string to_log_text(const NamedMutexError& error);

// Whole seconds and the nanoseconds below one second.
struct MutexTimeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// seconds × 1000 + nanoseconds ÷ 1,000,000, exactly; none above 4,294,967,295.
std::optional<std::uint32_t> timeout_to_milliseconds(MutexTimeout timeout) noexcept;

enum class InstallerMutexErrorKind : std::uint8_t { AnotherInstaller, Failed };

struct InstallerMutexError {
  InstallerMutexErrorKind kind;
  std::string text;  // for Failed: the full text of the underlying error
  friend bool operator==(const InstallerMutexError&, const InstallerMutexError&) = default;
};

// "NSIS_INSTALL_MUTEX_" and the build key: no session prefix, so the object
// lives in the caller's session.
std::u16string installer_mutex_name(std::string_view build_key);

// How a NamedMutexError reaches the installer.
InstallerMutexError to_installer_mutex_error(const NamedMutexError& error);

#ifdef _WIN32
// Creates the named mutex (not initially owned) and waits for it. A mutex that
// exists already counts as taken: AlreadyExists, no wait.
base::Result<NamedMutex, NamedMutexError> acquire_named_mutex(std::u16string name, MutexTimeout timeout);

// The installer mutex, without waiting.
base::Result<NamedMutex, InstallerMutexError> acquire_installer_mutex(std::string_view build_key);
#endif

}  // namespace installer

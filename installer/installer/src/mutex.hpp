#pragma once
// The named kernel mutex that marks a running installer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "installer/installer/src/os_error.hpp"

namespace installer {

// A held named mutex. Dropping it releases ownership, then closes the handle;
// failures of either are ignored.
class NamedMutex {
 public:
  // Takes over a handle through which the calling thread owns the mutex.
  NamedMutex(std::u16string name, void* handle) noexcept : name_(std::move(name)), handle_(handle) {}
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  const std::u16string& name() const noexcept { return name_; }
  void* handle() const noexcept { return handle_; }

 private:
  void release() noexcept;

  std::u16string name_;
  void* handle_ = nullptr;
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

std::string fmt_named_mutex_error(const NamedMutexError& error);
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
Result<NamedMutex, NamedMutexError> acquire_named_mutex(std::u16string name, MutexTimeout timeout);

// The installer mutex, without waiting.
Result<NamedMutex, InstallerMutexError> acquire_installer_mutex(std::string_view build_key);
#endif

}  // namespace installer

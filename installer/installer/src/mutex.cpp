#include "installer/installer/src/mutex.hpp"

#include <limits>

namespace installer {

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

NamedMutex::~NamedMutex() { release(); }

#ifndef _WIN32
// Only the Windows build can acquire a mutex; elsewhere none is ever held.
void NamedMutex::release() noexcept { handle_ = nullptr; }
#endif

std::string fmt_named_mutex_error(const NamedMutexError& error) {
  std::string_view prefix;
  switch (error.kind) {
    case NamedMutexErrorKind::CreateFailed: prefix = "failed to create mutex: "; break;
    case NamedMutexErrorKind::TimedOut: prefix = "timed out waiting for named mutex "; break;
    case NamedMutexErrorKind::AlreadyExists: prefix = "named mutex already exists: "; break;
    case NamedMutexErrorKind::InvalidName: prefix = "invalid mutex name: "; break;
    case NamedMutexErrorKind::InvalidTimeout: prefix = "invalid timeout duration: "; break;
  }
  return std::string(prefix) + error.text;
}

std::string to_log_text(const NamedMutexError& error) { return fmt_named_mutex_error(error); }

std::optional<std::uint32_t> timeout_to_milliseconds(MutexTimeout timeout) noexcept {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Anything from max / 1000 + 1 seconds on is too long, and smaller counts cannot overflow 64 bits.
  if (timeout.seconds > max / 1000) return std::nullopt;
  const std::uint64_t ms = timeout.seconds * 1000 + timeout.nanoseconds / 1'000'000;
  if (ms > max) return std::nullopt;
  return static_cast<std::uint32_t>(ms);
}

std::u16string installer_mutex_name(std::string_view build_key) {
  return u"NSIS_INSTALL_MUTEX_" + utf8_to_utf16(build_key);
}

InstallerMutexError to_installer_mutex_error(const NamedMutexError& error) {
  switch (error.kind) {
    case NamedMutexErrorKind::TimedOut:
    case NamedMutexErrorKind::AlreadyExists:
      return {InstallerMutexErrorKind::AnotherInstaller, {}};
    case NamedMutexErrorKind::CreateFailed:
    case NamedMutexErrorKind::InvalidName:
    case NamedMutexErrorKind::InvalidTimeout:
      break;
  }
  return {InstallerMutexErrorKind::Failed, fmt_named_mutex_error(error)};
}

}  // namespace installer

#include "installer/installer/src/mutex.hpp"

#include <limits>

#include "base/src/utf.hpp"

namespace installer {

#ifndef _WIN32
// Only the Windows build can acquire a mutex; elsewhere none is ever held.
void HeldMutexTraits::close(type) noexcept {}
#endif

std::string to_log_text(const NamedMutexError& error) {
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

std::optional<std::uint32_t> timeout_to_milliseconds(MutexTimeout timeout) noexcept {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Anything from max / 1000 + 1 seconds on is too long, and smaller counts cannot overflow 64 bits.
  if (timeout.seconds > max / 1000) return std::nullopt;
  const std::uint64_t ms = timeout.seconds * 1000 + timeout.nanoseconds / 1'000'000;
  if (ms > max) return std::nullopt;
  return static_cast<std::uint32_t>(ms);
}

std::u16string installer_mutex_name(std::string_view build_key) {
  return u"NSIS_INSTALL_MUTEX_" + base::utf8_to_utf16_lossy(build_key);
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
  return {InstallerMutexErrorKind::Failed, to_log_text(error)};
}

}  // namespace installer

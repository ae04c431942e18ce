#include <windows.h>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/mutex.hpp"

namespace installer {

namespace {

std::int32_t hresult_of(DWORD last_error) {
  return base::hresult_from_win32(static_cast<std::int32_t>(last_error));
}

}  // namespace

void HeldMutexTraits::close(type handle) noexcept {
  // Ownership goes first; the handle is closed even when that fails.
  if (!ReleaseMutex(handle)) (void)GetLastError();
  if (!CloseHandle(handle)) (void)GetLastError();
}

base::Result<NamedMutex, NamedMutexError> acquire_named_mutex(std::u16string name, MutexTimeout timeout) {
  auto text = base::utf16_to_utf8(name);
  if (!text) {
    return base::unexpected(NamedMutexError{NamedMutexErrorKind::InvalidName, std::string(kInvalidMutexNameText)});
  }

  const std::wstring wide = base::to_wide(name);
  HANDLE created = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD created_error = GetLastError();
  if (created == nullptr || created == INVALID_HANDLE_VALUE) {
    return base::unexpected(NamedMutexError{NamedMutexErrorKind::CreateFailed,
                                            "CreateMutexW failed: " + base::hresult_text(hresult_of(created_error))});
  }
  // Closed on every way out that does not hand it over.
  base::UniqueHandle handle(created);
  if (created_error == ERROR_ALREADY_EXISTS) {
    return base::unexpected(NamedMutexError{NamedMutexErrorKind::AlreadyExists, std::move(*text)});
  }
  const auto ms = timeout_to_milliseconds(timeout);
  if (!ms) {
    return base::unexpected(NamedMutexError{NamedMutexErrorKind::InvalidTimeout, std::string(kInvalidTimeoutText)});
  }
  switch (WaitForSingleObject(handle.get(), *ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return NamedMutex(std::move(name), HeldMutex(handle.release()));
    case WAIT_TIMEOUT:
      return base::unexpected(NamedMutexError{NamedMutexErrorKind::TimedOut, std::move(*text)});
    default: {
      const DWORD wait_error = GetLastError();
      return base::unexpected(NamedMutexError{NamedMutexErrorKind::CreateFailed,
                                              "WaitForSingleObject failed: " +
                                                  base::hresult_text(hresult_of(wait_error))});
    }
  }
}

base::Result<NamedMutex, InstallerMutexError> acquire_installer_mutex(std::string_view build_key) {
  auto held = acquire_named_mutex(installer_mutex_name(build_key), MutexTimeout{0, 0});
  if (!held) return base::unexpected(to_installer_mutex_error(held.error()));
  return std::move(held).value();
}

}  // namespace installer

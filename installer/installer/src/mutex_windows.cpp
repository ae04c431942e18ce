#include <windows.h>

#include "installer/installer/src/mutex.hpp"

namespace installer {

namespace {

void close_quietly(HANDLE h) noexcept {
  if (!CloseHandle(h)) (void)GetLastError();
}

}  // namespace

void NamedMutex::release() noexcept {
  if (handle_ == nullptr) return;
  if (!ReleaseMutex(handle_)) (void)GetLastError();
  close_quietly(handle_);
  handle_ = nullptr;
}

Result<NamedMutex, NamedMutexError> acquire_named_mutex(std::u16string name, MutexTimeout timeout) {
  auto text = utf16_to_utf8(name);
  if (!text) return err(NamedMutexError{NamedMutexErrorKind::InvalidName, std::string(kInvalidMutexNameText)});

  const std::wstring wide = to_wide(name);
  HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD created_error = GetLastError();
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return err(NamedMutexError{NamedMutexErrorKind::CreateFailed,
                               "CreateMutexW failed: " + last_error_hresult_text(created_error)});
  }
  if (created_error == ERROR_ALREADY_EXISTS) {
    close_quietly(h);
    return err(NamedMutexError{NamedMutexErrorKind::AlreadyExists, std::move(*text)});
  }
  const auto ms = timeout_to_milliseconds(timeout);
  if (!ms) {
    close_quietly(h);
    return err(NamedMutexError{NamedMutexErrorKind::InvalidTimeout, std::string(kInvalidTimeoutText)});
  }
  switch (WaitForSingleObject(h, *ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return NamedMutex(std::move(name), h);
    case WAIT_TIMEOUT:
      close_quietly(h);
      return err(NamedMutexError{NamedMutexErrorKind::TimedOut, std::move(*text)});
    default: {
      const DWORD wait_error = GetLastError();
      close_quietly(h);
      return err(NamedMutexError{NamedMutexErrorKind::CreateFailed,
                                 "WaitForSingleObject failed: " + last_error_hresult_text(wait_error)});
    }
  }
}

Result<NamedMutex, InstallerMutexError> acquire_installer_mutex(std::string_view build_key) {
  auto held = acquire_named_mutex(installer_mutex_name(build_key), MutexTimeout{0, 0});
  if (!held) return err(to_installer_mutex_error(held.error()));
  return std::move(held).value();
}

}  // namespace installer

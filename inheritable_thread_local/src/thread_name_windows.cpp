#include <windows.h>

#include <string>

#include "inheritable_thread_local/src/thread_name_platform.hpp"

// Exported by kernel32 since Windows 10 1607; this toolchain's headers lack it.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace itl::detail {

void set_os_thread_name(std::string_view name) noexcept {
  // Thread names are ASCII, so a plain widening is exact.
  std::wstring wide(name.begin(), name.end());
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace itl::detail

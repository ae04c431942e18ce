#pragma once
// Traits of the Windows resources the programs and their tests hold, and the
// owner type of each. Kernel handles come in two kinds that must not be
// mixed: most creation calls fail with null, file and find calls with
// INVALID_HANDLE_VALUE, and a value valid for one is a failure for the other.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "base/src/handle.hpp"

namespace base {

// Process, thread, event, mutex, mapping: null holds nothing.
struct KernelHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};
using UniqueHandle = UniqueAny<KernelHandleTraits>;

// CreateFileW and the like: INVALID_HANDLE_VALUE holds nothing. Null is not a
// handle either, so it is never closed.
struct FileHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool is_valid(type h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};
using UniqueHfile = UniqueAny<FileHandleTraits>;

// A FindFirstFileExW search.
struct FindHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::FindClose(h); }
};
using UniqueFind = UniqueAny<FindHandleTraits>;

// An opened registry key. The predefined roots (HKEY_CURRENT_USER and the
// like) are never held: they are not the caller's to close.
struct RegKeyTraits {
  using type = HKEY;
  static type invalid() noexcept { return nullptr; }
  static bool is_valid(type key) noexcept {
    // The predefined roots are the sign-extended values from 0x80000000.
    return key != nullptr && reinterpret_cast<ULONG_PTR>(key) < 0xFFFFFFFF80000000ull;
  }
  static void close(type key) noexcept { ::RegCloseKey(key); }
};
using UniqueHkey = UniqueAny<RegKeyTraits>;

// A view of a file mapping.
struct MappedViewTraits {
  using type = void*;
  static type invalid() noexcept { return nullptr; }
  static void close(type view) noexcept { ::UnmapViewOfFile(view); }
};
using UniqueMappedView = UniqueAny<MappedViewTraits>;

// Memory the system allocated with LocalAlloc (FormatMessageW's buffer).
template <class T>
struct LocalMemTraits {
  using type = T*;
  static type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { ::LocalFree(p); }
};
template <class T>
using UniqueLocalPtr = UniqueAny<LocalMemTraits<T>>;

// Memory the system allocated with CoTaskMemAlloc (known folder paths).
template <class T>
struct CoTaskMemTraits {
  using type = T*;
  static type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { ::CoTaskMemFree(p); }
};
template <class T>
using UniqueCoTaskPtr = UniqueAny<CoTaskMemTraits<T>>;

// A reference to a COM object.
template <class I>
struct ComTraits {
  using type = I*;
  static type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { p->Release(); }
};
template <class I>
using ComPtr = UniqueAny<ComTraits<I>>;

// A BSTR. Null is the empty string, so there is nothing to free.
struct BstrTraits {
  using type = BSTR;
  static type invalid() noexcept { return nullptr; }
  static void close(type s) noexcept { ::SysFreeString(s); }
};
using UniqueBstr = UniqueAny<BstrTraits>;

// A started process and its first thread.
struct ProcessHandles {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD process_id = 0;
  // Takes over the handles CreateProcessW filled in.
  static ProcessHandles adopt(const PROCESS_INFORMATION& info) noexcept {
    ProcessHandles out;
    out.process.reset(info.hProcess);
    out.thread.reset(info.hThread);
    out.process_id = info.dwProcessId;
    return out;
  }
};

}  // namespace base

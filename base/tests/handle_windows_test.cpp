/*
 * Tests the owning handle wrappers from handle_windows.hpp against real kernel, find, registry,
 * local-memory and mapped-view objects. Each test creates the object through the Win32 API, hands
 * it to a wrapper, and then uses GetHandleInformation or VirtualQuery to check whether the
 * underlying resource is still alive after moves, resets, release and put.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/src/handle_windows.hpp"

namespace base {
namespace {

// Whether `h` is still an open handle of this process.
bool is_open(HANDLE h) {
  // GetHandleInformation fails on a value that is closed or was never a handle, so a zero result
  // means the value no longer names an open handle.
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueAny, ClosesOnceOnResetMoveAndScopeEnd) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    UniqueHandle a(raw);
    // The move leaves the source empty, and the handle stays open because one owner still holds
    // it.
    UniqueHandle b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_TRUE(is_open(raw));
    UniqueHandle c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  // Only c held the handle when the scope ended, so it was closed there, once.
  EXPECT_FALSE(is_open(raw));

  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  UniqueHandle owner(first);
  // reset with a new value closes the old handle before taking the new one.
  owner.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(second));
  // release hands the handle out without closing it, so the later reset on the now empty owner
  // must leave it open.
  HANDLE given_up = owner.release();
  EXPECT_FALSE(owner.valid());
  owner.reset();
  EXPECT_TRUE(is_open(given_up));
  // A temporary owner takes the released handle back so that it gets closed.
  UniqueHandle(given_up).reset();
  EXPECT_FALSE(is_open(given_up));
}

TEST(UniqueAny, TheTwoKernelInvalidValuesStayApart) {
  // A failed CreateFileW gives INVALID_HANDLE_VALUE, which is also the
  // pseudo handle of the current process: a null-invalid owner would close it.
  UniqueHfile missing(CreateFileW(L"C:\\no\\such\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing.valid());
  EXPECT_FALSE(UniqueHfile(nullptr).valid());
  EXPECT_FALSE(UniqueHandle(nullptr).valid());
  EXPECT_FALSE(UniqueFind(INVALID_HANDLE_VALUE).valid());
  // A failed CreateEventW gives null, which a file owner must not take for a handle either.
  UniqueHandle bad_event(OpenEventW(SYNCHRONIZE, FALSE, L"tarvelo-base-test-no-such-event"));
  EXPECT_FALSE(bad_event.valid());
}

TEST(UniqueAny, PutReleasesTheOldValueFirst) {
  wchar_t dir[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(dir, MAX_PATH), 0u);
  WIN32_FIND_DATAW data;
  UniqueFind search(FindFirstFileW((std::wstring(dir) + L"\\*").c_str(), &data));
  ASSERT_TRUE(search.valid());
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  UniqueHandle owner(raw);
  *owner.put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(is_open(raw));
  EXPECT_TRUE(owner.valid());
}

TEST(UniqueAny, PredefinedRegistryRootsAreNeverClosed) {
  {
    UniqueHkey root(HKEY_CURRENT_USER);
    EXPECT_FALSE(root.valid());
  }
  // Still usable after the owner went away.
  UniqueHkey software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, software.put()), ERROR_SUCCESS);
  EXPECT_TRUE(software.valid());
}

TEST(UniqueAny, MemoryAndMappedViews) {
  UniqueLocalPtr<wchar_t> text;
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr),
            0u);
  EXPECT_TRUE(text.valid());

  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  ASSERT_TRUE(mapping.valid());
  UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 4096));
  ASSERT_TRUE(view.valid());
  static_cast<char*>(view.get())[0] = 'x';
  void* address = view.get();
  view.reset();
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(address, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace
}  // namespace base

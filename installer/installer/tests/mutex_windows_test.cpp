#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installer/installer/src/mutex.hpp"
#include "installer/installer/tests/windows_test_support.hpp"

namespace installer {
namespace {

using installer::testing::OwnedHandle;
using installer::testing::unique_name;
using installer::testing::unique_name_utf8;
using installer::testing::wine_path;

// Whether a mutex object of this name exists in the session.
bool mutex_exists(const std::wstring& name) {
  OwnedHandle h(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  return static_cast<bool>(h);
}

// A helper process that holds the named mutex until it is destroyed.
class Holder {
 public:
  Holder(const wchar_t* mode, const std::wstring& name) {
    const std::wstring ready_name = unique_name(L"ready"), quit_name = unique_name(L"quit");
    ready_ = OwnedHandle(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    quit_ = OwnedHandle(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
    const std::wstring exe = wine_path(MUTEX_HOLDER_EXE);
    process_ = installer::testing::start_process(
        exe, L"holder " + std::wstring(mode) + L" \"" + name + L"\" " + ready_name + L" " + quit_name);
    if (!process_) return;
    HANDLE both[2] = {ready_.get(), process_.get()};
    started_ = WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~Holder() { stop(); }
  bool started() const { return started_; }
  void stop() {
    if (!process_) return;
    SetEvent(quit_.get());
    WaitForSingleObject(process_.get(), 30000);
    process_ = OwnedHandle();
  }

 private:
  OwnedHandle ready_, quit_, process_;
  bool started_ = false;
};

TEST(NamedMutex, AnotherProcessesMutexCountsAsTakenWithoutWaiting) {
  for (const wchar_t* mode : {L"owned", L"unowned", L"released"}) {
    const std::string build_key = unique_name_utf8("TarveloMx");
    const std::u16string name = installer_mutex_name(build_key);
    const std::wstring wname = to_wide(name);
    SCOPED_TRACE(utf16_to_utf8_lossy(from_wide(mode)));
    {
      Holder holder(mode, wname);
      ASSERT_TRUE(holder.started());

      const auto t0 = std::chrono::steady_clock::now();
      auto named = acquire_named_mutex(name, MutexTimeout{10, 0});
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
      ASSERT_FALSE(named.ok());
      EXPECT_EQ(named.error(), (NamedMutexError{NamedMutexErrorKind::AlreadyExists, utf16_to_utf8_lossy(name)}));
      EXPECT_EQ(fmt_named_mutex_error(named.error()), "named mutex already exists: NSIS_INSTALL_MUTEX_" + build_key);

      auto installer = acquire_installer_mutex(build_key);
      ASSERT_FALSE(installer.ok());
      EXPECT_EQ(installer.error(), (InstallerMutexError{InstallerMutexErrorKind::AnotherInstaller, ""}));
    }
    // The holder has ended and no handle of ours was left open.
    EXPECT_FALSE(mutex_exists(wname));
    auto after = acquire_installer_mutex(build_key);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->name(), name);
  }
}

TEST(NamedMutex, HeldUntilDroppedThenGone) {
  const std::string build_key = unique_name_utf8("TarveloMx");
  const std::wstring wname = to_wide(installer_mutex_name(build_key));
  {
    auto held = acquire_installer_mutex(build_key);
    ASSERT_TRUE(held.ok());
    // Another thread cannot take it: this thread owns it.
    DWORD other_wait = 0;
    std::thread([&] {
      OwnedHandle h(OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str()));
      other_wait = h ? WaitForSingleObject(h.get(), 0) : WAIT_FAILED;
    }).join();
    EXPECT_EQ(other_wait, static_cast<DWORD>(WAIT_TIMEOUT));
    // A second acquire in the same session is refused.
    auto again = acquire_installer_mutex(build_key);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, InstallerMutexErrorKind::AnotherInstaller);

    // Moving keeps one owner; assigning over a held mutex releases it.
    NamedMutex moved = std::move(held).value();
    EXPECT_TRUE(mutex_exists(wname));
    auto other = acquire_named_mutex(installer_mutex_name(build_key + "_2"), MutexTimeout{});
    ASSERT_TRUE(other.ok());
    const std::wstring other_name = to_wide(other->name());
    moved = std::move(other).value();
    EXPECT_FALSE(mutex_exists(wname));
    EXPECT_TRUE(mutex_exists(other_name));
  }
  EXPECT_FALSE(mutex_exists(wname));
  EXPECT_TRUE(acquire_installer_mutex(build_key).ok());
}

TEST(NamedMutex, TimeoutBounds) {
  const std::u16string name = from_wide(unique_name(L"TarveloMxTimeout"));
  auto longest = acquire_named_mutex(name, MutexTimeout{4'294'967, 295'000'000});
  ASSERT_TRUE(longest.ok()) << fmt_named_mutex_error(longest.error());
  longest = acquire_named_mutex(name + u"_next", MutexTimeout{});  // drops the first
  ASSERT_TRUE(longest.ok());

  auto too_long = acquire_named_mutex(name, MutexTimeout{4'294'967, 296'000'000});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().kind, NamedMutexErrorKind::InvalidTimeout);
  EXPECT_EQ(fmt_named_mutex_error(too_long.error()), "invalid timeout duration: " + std::string(kInvalidTimeoutText));
  EXPECT_FALSE(mutex_exists(to_wide(name)));  // its handle was closed
}

TEST(NamedMutex, IllFormedNameCreatesNothing) {
  std::u16string name = from_wide(unique_name(L"TarveloMxBad"));
  name.push_back(char16_t(0xD800));
  auto result = acquire_named_mutex(name, MutexTimeout{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(fmt_named_mutex_error(result.error()), "invalid mutex name: mutex name contains invalid UTF-16 characters");
  EXPECT_FALSE(mutex_exists(to_wide(name)));
}

TEST(NamedMutex, CreateFailureCarriesTheHresultText) {
  // A name taken by an event cannot become a mutex.
  const std::string build_key = unique_name_utf8("TarveloMxEvent");
  const std::wstring wname = to_wide(installer_mutex_name(build_key));
  OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, wname.c_str()));
  ASSERT_TRUE(event);

  auto named = acquire_named_mutex(installer_mutex_name(build_key), MutexTimeout{});
  ASSERT_FALSE(named.ok());
  const std::string expected = "CreateMutexW failed: " + last_error_hresult_text(ERROR_INVALID_HANDLE);
  EXPECT_EQ(named.error(), (NamedMutexError{NamedMutexErrorKind::CreateFailed, expected}));
  EXPECT_TRUE(expected.ends_with(" (0x80070006)")) << expected;

  auto installer = acquire_installer_mutex(build_key);
  ASSERT_FALSE(installer.ok());
  EXPECT_EQ(installer.error(),
            (InstallerMutexError{InstallerMutexErrorKind::Failed, "failed to create mutex: " + expected}));
}

}  // namespace
}  // namespace installer

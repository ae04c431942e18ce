/*
 * Exercises acquire_named_mutex and acquire_installer_mutex against real Windows mutex objects. A
 * Holder starts a helper process that takes the name in a given mode, signals a named event when
 * ready and ends once a second event is set. The tests then check several things: a name held
 * elsewhere is refused at once, and dropping or assigning over a NamedMutex closes its handle so
 * the object disappears. Timeouts past the 32-bit millisecond range are rejected, and ill-formed
 * names or names already used by an event fail with the expected errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/mutex.hpp"
#include "test_support/src/test_support.hpp"

namespace installer {
namespace {

using base::UniqueHandle;
using test_support::unique_name;

std::wstring wide_unique_name(std::string_view base_name) { return base::utf8_to_wide_lossy(unique_name(base_name)); }

// Whether a mutex object of this name exists in the session.
bool mutex_exists(const std::wstring& name) {
  // Only SYNCHRONIZE is asked for. A named kernel object ceases to exist when its last handle
  // closes, so a failed open shows no process still holds one.
  const UniqueHandle h(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  return h.valid();
}

// A helper process that holds the named mutex until it is destroyed.
class Holder {
 public:
  // Both events are manual-reset and start unsignalled. Their names go on the helper's command
  // line after the mode and the quoted mutex name.
  Holder(const wchar_t* mode, const std::wstring& name) {
    const std::wstring ready_name = wide_unique_name("ready"), quit_name = wide_unique_name("quit");
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
    process_ = test_support::start_process(
        test_support::host_path(MUTEX_HOLDER_EXE),
        L"holder " + std::wstring(mode) + L" \"" + name + L"\" " + ready_name + L" " + quit_name);
    // If the helper never started there is nothing to wait on, and started_ stays false.
    if (!process_.process) return;
    HANDLE both[2] = {ready_.get(), process_.process.get()};
    // Waiting on the ready event and the process together lets a helper that exits early end the
    // wait too. started_ is true only when the ready event was the object signalled within 30
    // seconds.
    started_ = WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~Holder() { stop(); }
  bool started() const { return started_; }
  // Setting quit lets the helper release its hold itself before ending. Resetting process_ closes
  // our process handles, so a second call, such as the one from the destructor, returns at once.
  void stop() {
    if (!process_.process) return;
    SetEvent(quit_.get());
    WaitForSingleObject(process_.process.get(), 30000);
    process_ = base::ProcessHandles();
  }

 private:
  UniqueHandle ready_, quit_;
  base::ProcessHandles process_;
  bool started_ = false;
};

TEST(NamedMutex, AnotherProcessesMutexCountsAsTakenWithoutWaiting) {
  // Whichever hold the mode gives the helper, the name already existing is enough for acquisition
  // to fail as AlreadyExists.
  for (const wchar_t* mode : {L"owned", L"unowned", L"released"}) {
    const std::string build_key = unique_name("TarveloMx");
    const std::u16string name = installer_mutex_name(build_key);
    const std::wstring wname = base::to_wide(name);
    SCOPED_TRACE(base::wide_to_utf8_lossy(mode));
    {
      Holder holder(mode, wname);
      ASSERT_TRUE(holder.started());

      const auto t0 = std::chrono::steady_clock::now();
      // The 10 second timeout against the 5 second bound below shows the call did not wait on the
      // helper's mutex.
      auto named = acquire_named_mutex(name, MutexTimeout{10, 0});
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
      ASSERT_FALSE(named.has_value());
      EXPECT_EQ(named.error(),
                (NamedMutexError{NamedMutexErrorKind::AlreadyExists, base::utf16_to_utf8_lossy(name)}));
      EXPECT_EQ(to_log_text(named.error()), "named mutex already exists: NSIS_INSTALL_MUTEX_" + build_key);

      // The installer-level call maps the same failure to AnotherInstaller with empty text.
      auto installer = acquire_installer_mutex(build_key);
      ASSERT_FALSE(installer.has_value());
      EXPECT_EQ(installer.error(), (InstallerMutexError{InstallerMutexErrorKind::AnotherInstaller, ""}));
    }
    // The holder has ended and no handle of ours was left open.
    EXPECT_FALSE(mutex_exists(wname));
    // With the helper ended and our failed attempts holding nothing, the name is free and can be
    // acquired.
    auto after = acquire_installer_mutex(build_key);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->name(), name);
  }
}

TEST(NamedMutex, HeldUntilDroppedThenGone) {
  const std::string build_key = unique_name("TarveloMx");
  const std::wstring wname = base::to_wide(installer_mutex_name(build_key));
  {
    auto held = acquire_installer_mutex(build_key);
    ASSERT_TRUE(held.has_value());
    // Another thread cannot take it: this thread owns it.
    DWORD other_wait = 0;
    // The check runs on another thread because a Win32 mutex is recursive for its owner: a wait
    // from this thread would succeed rather than time out.
    std::thread([&] {
      const UniqueHandle h(OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str()));
      other_wait = h ? WaitForSingleObject(h.get(), 0) : WAIT_FAILED;
    }).join();
    EXPECT_EQ(other_wait, static_cast<DWORD>(WAIT_TIMEOUT));
    // A second acquire in the same session is refused.
    auto again = acquire_installer_mutex(build_key);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, InstallerMutexErrorKind::AnotherInstaller);

    // Moving keeps one owner; assigning over a held mutex releases it.
    NamedMutex moved = std::move(held).value();
    // The object still existing shows the move did not close the handle now held by moved.
    EXPECT_TRUE(mutex_exists(wname));
    auto other = acquire_named_mutex(installer_mutex_name(build_key + "_2"), MutexTimeout{});
    ASSERT_TRUE(other.has_value());
    const std::wstring other_name = base::to_wide(other->name());
    moved = std::move(other).value();
    EXPECT_FALSE(mutex_exists(wname));
    EXPECT_TRUE(mutex_exists(other_name));
  }
  // Leaving the scope destroyed moved and the emptied results; the first name stays gone and can
  // be taken again.
  EXPECT_FALSE(mutex_exists(wname));
  EXPECT_TRUE(acquire_installer_mutex(build_key).has_value());
}

TEST(NamedMutex, TimeoutBounds) {
  const std::u16string name = base::utf8_to_utf16_lossy(unique_name("TarveloMxTimeout"));
  // 4'294'967 s plus 295 ms is 4'294'967'295 ms, the largest value that fits in 32 bits, so it is
  // accepted.
  auto longest = acquire_named_mutex(name, MutexTimeout{4'294'967, 295'000'000});
  ASSERT_TRUE(longest.has_value()) << to_log_text(longest.error());
  longest = acquire_named_mutex(name + u"_next", MutexTimeout{});  // drops the first
  ASSERT_TRUE(longest.has_value());

  // One more millisecond, 4'294'967'296 ms, no longer fits and is refused with InvalidTimeout.
  auto too_long = acquire_named_mutex(name, MutexTimeout{4'294'967, 296'000'000});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind, NamedMutexErrorKind::InvalidTimeout);
  EXPECT_EQ(to_log_text(too_long.error()), "invalid timeout duration: " + std::string(kInvalidTimeoutText));
  EXPECT_FALSE(mutex_exists(base::to_wide(name)));  // its handle was closed
}

TEST(NamedMutex, IllFormedNameCreatesNothing) {
  std::u16string name = base::utf8_to_utf16_lossy(unique_name("TarveloMxBad"));
  // A trailing lone high surrogate makes the name ill-formed UTF-16.
  name.push_back(char16_t(0xD800));
  auto result = acquire_named_mutex(name, MutexTimeout{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_log_text(result.error()), "invalid mutex name: mutex name contains invalid UTF-16 characters");
  // The name not existing afterwards shows the check fails before any object is created.
  EXPECT_FALSE(mutex_exists(base::to_wide(name)));
}

TEST(NamedMutex, CreateFailureCarriesTheHresultText) {
  // A name taken by an event cannot become a mutex. The event must be this
  // test's own: an object left under the name by anything else would change
  // what is being tested.
  const std::string build_key = unique_name("TarveloMxEvent");
  const std::wstring wname = base::to_wide(installer_mutex_name(build_key));
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, wname.c_str()));
  const DWORD event_error = GetLastError();
  ASSERT_TRUE(event) << base::os_error_text(base::OsError{static_cast<std::int32_t>(event_error)});
  // ERROR_ALREADY_EXISTS after a successful CreateEventW would mean the name was already in use,
  // which the comment above rules out.
  ASSERT_NE(event_error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  auto named = acquire_named_mutex(installer_mutex_name(build_key), MutexTimeout{});
  ASSERT_FALSE(named.has_value());
  const std::string expected =
      "CreateMutexW failed: " + base::hresult_text(base::hresult_from_win32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(named.error(), (NamedMutexError{NamedMutexErrorKind::CreateFailed, expected}));
  EXPECT_TRUE(expected.ends_with(" (0x80070006)")) << expected;

  // At installer level this is Failed, not AnotherInstaller, and the text gains the create-failure
  // prefix.
  auto installer = acquire_installer_mutex(build_key);
  ASSERT_FALSE(installer.has_value());
  EXPECT_EQ(installer.error(),
            (InstallerMutexError{InstallerMutexErrorKind::Failed, "failed to create mutex: " + expected}));
}

}  // namespace
}  // namespace installer

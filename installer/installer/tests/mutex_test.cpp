/*
 * Checks the platform-independent parts of the mutex module. These are converting a MutexTimeout
 * of seconds plus nanoseconds into a 32-bit millisecond count, the log text for each
 * NamedMutexError kind, the installer's mutex name built from a build key, and how each
 * named-mutex error folds into one of the two installer error kinds.
 */
#include "installer/installer/src/mutex.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace installer {
namespace {

// The expected count is whole seconds times 1000 plus nanoseconds truncated to whole milliseconds.
// {1, 999'999'999} gives 1000 + 999 = 1999, and {0, 999'999} gives 0. {4'294'967, 296'000'000}
// gives 4'294'967'296, one past the 32-bit maximum, so it has no value.
TEST(MutexTimeout, ExactMillisecondsWithinThirtyTwoBits) {
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    MutexTimeout timeout;
    std::optional<std::uint32_t> ms;
  } cases[] = {
      {{0, 0}, 0u},
      {{0, 999'999}, 0u},
      {{0, 1'000'000}, 1u},
      {{1, 999'999'999}, 1999u},
      {{4'294'967, 295'000'000}, 4'294'967'295u},
      {{4'294'967, 295'999'999}, 4'294'967'295u},
      {{4'294'967, 296'000'000}, std::nullopt},
      {{4'294'968, 0}, std::nullopt},
      {{18'446'744'073'709'552, 0}, std::nullopt},  // × 1000 wraps 64 bits to a small number
      {{u64max, 999'999'999}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming both fields on failure identifies which row went wrong.
    EXPECT_EQ(timeout_to_milliseconds(c.timeout), c.ms) << c.timeout.seconds << " s " << c.timeout.nanoseconds;
  }
}

TEST(NamedMutexErrorText, EveryKind) {
  struct Case {
    NamedMutexError error;
    const char* text;
  } cases[] = {
      {{NamedMutexErrorKind::CreateFailed, "CreateMutexW failed: Access denied. (0x80070005)"},
       "failed to create mutex: CreateMutexW failed: Access denied. (0x80070005)"},
      {{NamedMutexErrorKind::TimedOut, "NSIS_INSTALL_MUTEX_Tarvelo"},
       "timed out waiting for named mutex NSIS_INSTALL_MUTEX_Tarvelo"},
      {{NamedMutexErrorKind::AlreadyExists, "NSIS_INSTALL_MUTEX_Tarvelo"},
       "named mutex already exists: NSIS_INSTALL_MUTEX_Tarvelo"},
      {{NamedMutexErrorKind::InvalidName, std::string(kInvalidMutexNameText)},
       "invalid mutex name: mutex name contains invalid UTF-16 characters"},
      {{NamedMutexErrorKind::InvalidTimeout, "x"}, "invalid timeout duration: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_log_text(c.error), c.text);
}

TEST(InstallerMutex, NameAndErrorMapping) {
  EXPECT_EQ(installer_mutex_name("Tarvelo"), u"NSIS_INSTALL_MUTEX_Tarvelo");
  // Timing out and finding the name already taken both mean another installer holds it, and both
  // carry no text. Every other kind becomes Failed, carrying the kind's log text built from the
  // error's own text.
  struct Case {
    NamedMutexErrorKind kind;
    InstallerMutexError mapped;
  } cases[] = {
      {NamedMutexErrorKind::TimedOut, {InstallerMutexErrorKind::AnotherInstaller, ""}},
      {NamedMutexErrorKind::AlreadyExists, {InstallerMutexErrorKind::AnotherInstaller, ""}},
      {NamedMutexErrorKind::CreateFailed, {InstallerMutexErrorKind::Failed, "failed to create mutex: t"}},
      {NamedMutexErrorKind::InvalidName, {InstallerMutexErrorKind::Failed, "invalid mutex name: t"}},
      {NamedMutexErrorKind::InvalidTimeout, {InstallerMutexErrorKind::Failed, "invalid timeout duration: t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(to_installer_mutex_error({c.kind, "t"}), c.mapped);
}

}  // namespace
}  // namespace installer

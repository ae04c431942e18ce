#pragma once
// The user-facing failure messages in every supported language.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace i18n {

// The enumerator's value is its index into every locale's message array.
enum class MessageKey : std::uint8_t {
  UnknownError = 0,
  ErrorCode = 1,
  AdvancedReinstallLink = 2,
  DiskFull = 3,
  AnotherInstallerRunning = 4,
  ExtractFailed = 5,
};
inline constexpr std::size_t message_count = 6;

using MessageArray = std::array<std::string_view, message_count>;

// One record of the message table: a locale name and its messages (UTF-8, in key order).
struct LocaleMessages {
  std::string_view locale;
  const MessageArray* messages;
};

// The whole table, en_US first. Its texts are static: views into it never dangle.
std::span<const LocaleMessages> message_table() noexcept;

// The message of the record named exactly `locale`, or the English one when there is none.
std::string_view translate(std::string_view locale, MessageKey key) noexcept;

}  // namespace i18n

#pragma once
// The few operating-system services the front door needs.
#include <optional>
#include <string>

namespace events {

// The variable's value as UTF-8, or none when it is absent or not valid Unicode.
std::optional<std::string> read_env_unicode(const char* name);

struct LocalTime {
  int year, month, day;  // month 1..12
  int hour, minute, second, millisecond;
};
LocalTime local_time_now() noexcept;

}  // namespace events

#pragma once
#include <string_view>

namespace itl::detail {
// Gives the OS (and so debuggers) the thread's name; failures are ignored.
void set_os_thread_name(std::string_view name) noexcept;
}  // namespace itl::detail

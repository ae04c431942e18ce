#include <pthread.h>

#include <string>

#include "inheritable_thread_local/src/thread_name_platform.hpp"

namespace itl::detail {

void set_os_thread_name(std::string_view name) noexcept {
  // Linux keeps at most 15 bytes.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace itl::detail

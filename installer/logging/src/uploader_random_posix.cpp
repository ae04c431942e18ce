// The system's cryptographic generator for boundaries.
#include <sys/random.h>

#include <cerrno>
#include <string>

#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/logging/src/net/multipart.hpp"

namespace net {

void os_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      itl::fatal("the system's random generator failed: errno " + std::to_string(errno));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
}

}  // namespace net

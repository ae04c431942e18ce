// The system's cryptographic generator for boundaries.
#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/logging/src/net/multipart.hpp"

namespace net {

void os_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 0x10000));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) itl::fatal("the system's random generator failed: NTSTATUS " + std::to_string(status));
    out = out.subspan(n);
  }
}

}  // namespace net

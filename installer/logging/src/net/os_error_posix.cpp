/*
 * Formats an error code as the C library's message followed by " (os error N)".
 */
#include <cstring>

#include "installer/logging/src/net/runtime.hpp"

namespace net {

std::string os_error_text(int code) {
  std::string out = std::strerror(code);
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

}  // namespace net

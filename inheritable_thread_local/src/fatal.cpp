#include "inheritable_thread_local/src/fatal.hpp"

#include <cstdio>

#include "inheritable_thread_local/src/thread.hpp"

namespace itl {

void fatal(std::string_view message) {
  std::string line = "thread '";
  line += display_thread_name();
  line += "' stopped by a fatal error: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  throw FatalError{std::string(message)};
}

}  // namespace itl

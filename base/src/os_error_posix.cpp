// Off Windows only the portable code is built and tested; these stand in for
// the system message table.
#include <cerrno>
#include <system_error>

#include "base/src/os_error.hpp"

namespace base {

OsError last_os_error() noexcept { return OsError{errno}; }

std::string os_error_text(OsError error) {
  const std::string message = std::system_category().message(error.code);
  // The C library's messages are ASCII.
  return compose_os_error_text(error.code, std::u16string(message.begin(), message.end()), 0);
}

std::string hresult_text(std::int32_t hresult, ComErrorInfo) { return compose_hresult_text(hresult, u""); }

}  // namespace base

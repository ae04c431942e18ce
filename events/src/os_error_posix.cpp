// Off Windows only the portable code is built and tested; these stand in for
// the system message table.
#include <system_error>

#include "events/src/os_error.hpp"

namespace events {

std::string fmt_os_error(OsError error) {
  const std::string message = std::system_category().message(error.code);
  // The C library's messages are ASCII.
  return compose_os_error_text(error.code, std::u16string(message.begin(), message.end()), 0);
}

std::string hresult_error_text(std::int32_t hresult) { return compose_hresult_text(hresult, u""); }

}  // namespace events

// Off Windows only the portable code is built and tested; these stand in for
// the system message table.
#include <system_error>

#include "installer/installer/src/os_error.hpp"

namespace installer {

std::string fmt_os_error(OsError error) {
  const std::string message = std::system_category().message(error.code);
  return compose_os_error_text(error.code, utf8_to_utf16(message), 0);
}

std::string hresult_error_text(std::int32_t hresult) { return compose_hresult_text(hresult, u""); }

}  // namespace installer

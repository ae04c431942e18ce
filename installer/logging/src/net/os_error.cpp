/*
 * Turns an OS error code into text through events::fmt_os_error.
 */
#include "events/src/os_error.hpp"
#include "installer/logging/src/net/runtime.hpp"

namespace net {

std::string os_error_text(int code) { return events::fmt_os_error(events::OsError{code}); }

}  // namespace net

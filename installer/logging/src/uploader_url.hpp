#pragma once
// Parsing of the upload URL into the request target of the HTTPS client.
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "installer/logging/src/net/http.hpp"

namespace logging {

// Why a URL is refused, in one phrase ("invalid uri character", "invalid
// authority", "scheme missing", ...).
struct UrlError {
  std::string phrase;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};
inline std::string to_log_text(const UrlError& error) { return error.phrase; }

// The target of an absolute URL.
base::Result<net::Target, UrlError> parse_upload_url(std::string_view url);

}  // namespace logging

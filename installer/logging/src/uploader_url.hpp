#pragma once
// Parsing of the upload URL into the request target of the HTTPS client.
#include <string>
#include <string_view>
#include <variant>

#include "installer/logging/src/net/http.hpp"

namespace logging {

// The target of an absolute URL, or the one-phrase reason it is refused
// ("invalid uri character", "invalid authority", "scheme missing", ...).
std::variant<net::Target, std::string> parse_upload_url(std::string_view url);

}  // namespace logging

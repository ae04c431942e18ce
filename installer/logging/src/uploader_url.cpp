#include "installer/logging/src/uploader_url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace logging {

namespace {

constexpr std::size_t kMaxUrlLength = 65534;
constexpr std::size_t kMaxSchemeLength = 64;

bool is_alnum(unsigned char b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

bool is_scheme_char(unsigned char b) { return is_alnum(b) || b == '+' || b == '-' || b == '.'; }

// Characters allowed in an authority, delimiters included.
bool is_uri_char(unsigned char b) {
  if (is_alnum(b)) return true;
  switch (b) {
    case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case ';': case '=': case '?': case '@': case '[': case ']':
    case '_': case '~':
      return true;
    default:
      return false;
  }
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (a != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// A refusal with its fixed phrase.
base::Unexpected<UrlError> refused(const char* phrase) { return base::unexpected(UrlError{phrase}); }

// Length of the scheme ("https"), 0 when the text does not start with one.
base::Result<std::size_t, UrlError> parse_scheme(std::string_view s) {
  if (iequals_prefix(s, "http://")) return std::size_t{4};
  if (iequals_prefix(s, "https://")) return std::size_t{5};
  if (s.size() > 3) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == ':') {
        if (s.size() < i + 3 || s.substr(i + 1, 2) != "//") break;
        if (i > kMaxSchemeLength) return refused("scheme too long");
        return i;
      }
      if (!is_scheme_char(b)) break;
    }
  }
  return std::size_t{0};
}

// Where the authority ends (at the first '/', '?' or '#').
base::Result<std::size_t, UrlError> parse_authority(std::string_view s) {
  constexpr unsigned kMaxColons = 8;
  unsigned colons = 0;
  bool start_bracket = false;
  bool end_bracket = false;
  bool has_percent = false;
  std::optional<std::size_t> at_sign;
  std::size_t end = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '/' || b == '?' || b == '#') {
      end = i;
      break;
    }
    if (b == ':') {
      if (colons >= kMaxColons) return refused("invalid authority");
      ++colons;
    } else if (b == '[') {
      if (has_percent || start_bracket) return refused("invalid authority");
      start_bracket = true;
    } else if (b == ']') {
      if (!start_bracket || end_bracket) return refused("invalid authority");
      end_bracket = true;
      colons = 0;
      has_percent = false;
    } else if (b == '@') {
      at_sign = i;
      colons = 0;
      has_percent = false;
    } else if (b == '%') {
      has_percent = true;
    } else if (!is_uri_char(b)) {
      return refused("invalid uri character");
    }
  }
  if (start_bracket != end_bracket) return refused("invalid authority");
  if (colons > 1) return refused("invalid authority");
  if (end > 0 && at_sign == end - 1) return refused("invalid authority");
  if (has_percent) return refused("invalid authority");
  return end;
}

bool is_path_char(unsigned char b) {
  return b == 0x21 || (b >= 0x24 && b <= 0x3B) || b == 0x3D || (b >= 0x40 && b <= 0x5F) ||
         (b >= 0x61 && b <= 0x7A) || b == 0x7C || b == 0x7E || b == '"' || b == '{' || b == '}';
}

bool is_query_char(unsigned char b) {
  return b == 0x21 || (b >= 0x24 && b <= 0x3B) || b == 0x3D || (b >= 0x3F && b <= 0x7E);
}

// The path and query without the fragment.
base::Result<std::string, UrlError> parse_path_and_query(std::string_view s) {
  std::size_t i = 0;
  bool query = false;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '?') {
      query = true;
      ++i;
      break;
    }
    if (b == '#') return std::string(s.substr(0, i));
    if (!is_path_char(b)) return refused("invalid uri character");
  }
  if (query) {
    for (; i < s.size(); ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == '#') return std::string(s.substr(0, i));
      if (!is_query_char(b)) return refused("invalid uri character");
    }
  }
  return std::string(s);
}

// Host and port of an authority (user information dropped).
base::Result<net::Target, UrlError> split_authority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  net::Target target;
  std::size_t port_colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_colon = close + 1;
  } else {
    port_colon = authority.rfind(':');
  }
  target.host = std::string(authority.substr(0, port_colon));
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    if (!digits.empty()) {
      std::uint32_t port = 0;
      for (const char c : digits) {
        if (c < '0' || c > '9') return refused("invalid port");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return refused("invalid port");
      }
      target.port = static_cast<std::uint16_t>(port);
    }
  }
  return target;
}

}  // namespace

base::Result<net::Target, UrlError> parse_upload_url(std::string_view url) {
  if (url.size() > kMaxUrlLength) return refused("uri too long");
  if (url.empty()) return refused("empty string");
  // An origin-form or bare authority parses as a URI, but cannot name an endpoint.
  if (url.front() == '/' || url == "*") {
    if (url.front() == '/') {
      if (auto path = parse_path_and_query(url); !path) return base::unexpected(path.error());
    }
    return refused("scheme missing");
  }
  const auto scheme = parse_scheme(url);
  if (!scheme) return base::unexpected(scheme.error());
  const std::size_t scheme_length = *scheme;
  std::string_view rest = scheme_length == 0 ? url : url.substr(scheme_length + 3);
  const auto authority_end = parse_authority(rest);
  if (!authority_end) return base::unexpected(authority_end.error());
  const std::size_t end = *authority_end;
  if (scheme_length == 0) {
    if (end != rest.size()) return refused("invalid format");
    return refused("scheme missing");
  }
  if (end == 0) return refused("invalid format");
  auto path = parse_path_and_query(rest.substr(end));
  if (!path) return base::unexpected(path.error());
  auto split = split_authority(rest.substr(0, end));
  if (!split) return base::unexpected(split.error());
  net::Target target = std::move(*split);
  target.scheme = std::string(url.substr(0, scheme_length));
  for (char& c : target.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  target.path_and_query = std::move(*path);
  return target;
}

}  // namespace logging

#pragma once
// Errors of the HTTPS client: a fixed description of the step that failed,
// optionally followed by the text of the underlying cause.
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

enum class ErrorKind : std::uint8_t {
  Connect,                // connection set-up: lookup, TCP, TLS handshake
  IncompleteMessage,      // the server closed before a whole response head
  Connection,             // an I/O error on an established connection
  Body,                   // the response body broke off or is malformed
  InvalidVersion,         // response head: bad HTTP version
  InvalidStatus,          // response head: bad status code
  InvalidHeader,          // response head: bad header line
  HeadTooLarge,           // response head: too long or too many fields
  InvalidContentLength,   // response head: unusable Content-Length
  UnexpectedSwitch,       // a 101 answer to a request that asked for no upgrade
};

// The fixed description of a kind.
std::string_view describe(ErrorKind kind) noexcept;

struct Error {
  ErrorKind kind = ErrorKind::Connection;
  std::string cause;  // empty when there is no underlying cause

  friend bool operator==(const Error&, const Error&) = default;
};

// The description, then ": " and the cause when there is one.
std::string to_log_text(const Error& error);

}  // namespace net

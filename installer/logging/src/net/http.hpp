#pragma once
// HTTP/1.1 on the wire, without I/O: the request head the client sends and an
// incremental parser of the responses it reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "installer/logging/src/net/error.hpp"

namespace net {

// Where a request goes, taken from an already parsed URL.
struct Target {
  std::string scheme = "https";
  std::string host;                   // as the URL's authority spells it ("[::1]" keeps brackets)
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::string path_and_query;         // "/installer/log", "/a?b=c"; empty means "/"

  // The port to connect to: the named one or the scheme's default.
  std::uint16_t effective_port() const noexcept;
  // The host name to resolve and to present in TLS (IPv6 brackets removed).
  std::string connect_host() const;
};

// 443 for https, 80 for http, 0 for anything else.
std::uint16_t default_port(std::string_view scheme) noexcept;

// The Host field value: the host, and ":port" only when the URL names a port
// other than the scheme's default.
std::string host_header_value(const Target& target);

// The request head of a POST with exactly three fields, names in lower case:
// content-type, host, content-length. The body follows it as is.
std::string post_request_head(const Target& target, std::string_view content_type,
                              std::uint64_t content_length);

// Incremental parser of the responses on one connection, for a POST.
// Feed it what has arrived; it tells what it found and how much it consumed,
// or why the response is unusable (the connection is then unusable too).
// Interim 1xx answers are skipped. Body bytes are handed out as views into the
// caller's input, so nothing of the body is kept.
class ResponseParser {
 public:
  // Largest response head, and most header fields, accepted.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  static constexpr std::size_t kMaxHeaderFields = 100;

  enum class Kind : std::uint8_t {
    NeedMore,  // everything usable was consumed; read more (or call finish at end of stream)
    Head,      // the final response head was parsed: see status()
    Body,      // `data` holds body bytes
    Done,      // the response is complete
  };

  struct Step {
    Kind kind = Kind::NeedMore;
    std::size_t consumed = 0;  // bytes of the input used by this step
    std::string_view data;     // body bytes (Kind::Body), a view into the input
  };

  // Parses from the start of `input`. Call again with the unconsumed rest
  // until it answers NeedMore, Done or an error.
  base::Result<Step, Error> step(std::string_view input);
  // The peer ended the stream; `input` is whatever was left unconsumed.
  base::Result<Step, Error> finish(std::string_view input);

  bool head_received() const noexcept { return state_ > State::Head; }
  std::uint16_t status() const noexcept { return status_; }
  // Whether the connection may carry another request after this response.
  bool keep_alive() const noexcept { return keep_alive_; }

 private:
  enum class State : std::uint8_t {
    Head,
    BodyLength,
    ChunkSize,
    ChunkData,
    ChunkDataEnd,
    Trailers,
    BodyToClose,
    Done,
    Failed,
  };
  enum class Framing : std::uint8_t { None, Length, Chunked, Close };

  base::Result<Step, Error> parse_head(std::string_view input);
  base::Unexpected<Error> fail(Error error);

  State state_ = State::Head;
  std::uint16_t status_ = 0;
  bool keep_alive_ = false;
  std::uint64_t remaining_ = 0;  // of the Content-Length body or of the current chunk
};

}  // namespace net

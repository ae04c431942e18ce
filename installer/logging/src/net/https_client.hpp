#pragma once
// HTTPS client of the log upload: HTTP/1.1 POSTs over the system's TLS
// provider, with a pool of kept-alive connections, all on the io thread of a
// net::Runtime.
//
//   net::HttpsClient client(runtime);
//   net::Exchange ex = client.post(target, content_type, std::move(body),
//       [](std::uint16_t status) { /* response head arrived: stop the deadline */ },
//       [](net::Outcome r) { /* the response (its body read to the end and dropped), or an error */ });
//   // Destroying `ex` or calling ex.abandon() before on_done ran cancels the
//   // exchange: no handler is called afterwards and its connection is closed.
//
// The client sets no deadline of its own before the response head; the
// caller runs its own timer and abandons the exchange when it expires. The
// body must end within body_time_limit of the head, and a stall longer than
// body_inactivity_limit fails it sooner.
// Handlers run on the io thread; they may abandon their own exchange, but
// must not destroy the client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/src/result.hpp"
#include "installer/logging/src/net/error.hpp"
#include "installer/logging/src/net/http.hpp"
#include "installer/logging/src/net/runtime.hpp"

namespace net {

struct Response {
  std::uint16_t status = 0;
  std::uint64_t body_bytes = 0;  // read and dropped
};
using Outcome = base::Result<Response, Error>;

struct ClientOptions {
  std::chrono::milliseconds body_time_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds body_inactivity_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
  // Start of the second address family's connect after the first one's.
  std::chrono::milliseconds fallback_delay{300};
};

namespace detail {
struct ClientState;
struct ExchangeState;
}  // namespace detail

// The handle of one request in flight; owning it keeps the exchange going.
class Exchange {
 public:
  Exchange() = default;
  Exchange(Exchange&&) noexcept = default;
  Exchange& operator=(Exchange&& other) noexcept;
  ~Exchange();

  // Cancels the exchange unless it has ended; no handler runs afterwards.
  void abandon() noexcept;

 private:
  friend class HttpsClient;
  explicit Exchange(std::shared_ptr<detail::ExchangeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ExchangeState> state_;
};

class HttpsClient {
 public:
  using HeadHandler = std::function<void(std::uint16_t status)>;
  using DoneHandler = std::function<void(Outcome)>;

  explicit HttpsClient(Runtime& runtime, ClientOptions options = {});
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;
  // Closes every connection; exchanges still in flight are abandoned.
  ~HttpsClient();

  // Sends "POST" with the fields content-type, host and content-length and
  // `body`. on_head (may be empty) runs once when the final response head
  // arrives; on_done runs once at the end, unless the exchange is abandoned.
  [[nodiscard]] Exchange post(const Target& target, std::string content_type, std::string body,
                              HeadHandler on_head, DoneHandler on_done);

  // Connections opened so far, and those idle in the pool now.
  std::size_t connections_opened() const noexcept;
  std::size_t idle_connections() const noexcept;

 private:
  std::shared_ptr<detail::ClientState> state_;
};

}  // namespace net

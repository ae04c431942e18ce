/*
 * Runs the HTTPS client on the io thread of a net::Runtime. post() builds the whole request and
 * starts an ExchangeState from the io loop. The exchange takes a pooled connection for the same
 * host and port. Without one, it resolves through Runtime::blocking, connects with a Connector and
 * performs a TLS handshake. It then writes the request in encrypted slices while it reads and
 * parses the response. complete() returns a connection to the pool when the response allows reuse,
 * and fail() and abandon() close it. Every handler holds the exchange by shared_ptr and returns at
 * once when `ended` is set. Exchanges reach the client's shared state only through a weak_ptr.
 */
#include "installer/logging/src/net/https_client.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/logging/src/net/connector.hpp"
#include "installer/logging/src/net/tls_session_windows.hpp"

namespace net {

namespace detail {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// Plaintext handed to TLS per socket write.
constexpr std::size_t kWriteSlice = 64 * 1024;
// The size of the per-connection read buffer, which is the most one async_read_some can deliver.
constexpr std::size_t kReadSize = 32 * 1024;

// A socket or resolver error as the system words it.
std::string os_text(std::error_code ec) { return base::os_error_text(base::OsError{ec.value()}); }

// "60s", "1500ms".
std::string short_duration(std::chrono::milliseconds d) {
  // 60000 ms gives "60s", and 1500 ms gives "1500ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// One TCP connection with its TLS session. It is held by shared_ptr, by the exchange, the pool and
// pending read handlers, so `buffer` outlives any read in progress.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::unique_ptr<TlsSession> tls;
  std::string plain;  // decrypted, not yet parsed
  std::array<char, kReadSize> buffer{};

  // Cancelling first completes pending operations with an error. Errors from both calls are
  // dropped.
  void close() noexcept {
    std::error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
  }

  // An idle connection must have nothing to read: data (a TLS alert, say)
  // or the end of the stream means the server is done with it.
  bool still_open() {
    // Switches to non-blocking just for a one-byte peek, which leaves the byte in the socket. Only
    // would_block counts as open. Data, end of stream or any error report false, and blocking mode
    // is restored either way.
    std::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) return false;
    char byte = 0;
    socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
    bool open = ec == asio::error::would_block;
    std::error_code ignored;
    socket.non_blocking(false, ignored);
    return open;
  }
};

using PoolKey = std::pair<std::string, std::uint16_t>;

// `since` is when the connection went back to the pool. Both expiry checks measure from it.
struct IdleConnection {
  std::shared_ptr<Connection> connection;
  Clock::time_point since;
};

// Shared by the client and its exchanges. The credentials are acquired on the first new connection
// and reused by every later TLS session. `live` holds weak references so that the destructor can
// abandon exchanges still running.
struct ClientState {
  ClientState(Runtime& rt, ClientOptions opts) : runtime(rt), options(opts) {}
  Runtime& runtime;
  ClientOptions options;
  std::shared_ptr<TlsCredentials> credentials;
  std::map<PoolKey, std::vector<IdleConnection>> idle;
  std::list<std::weak_ptr<ExchangeState>> live;
  std::size_t opened = 0;

  // Takes the most recently returned entry first and drops each one that is too old or no longer
  // open, until one passes. For example, with [A expired, B closed], both are dropped, the key is
  // erased and null is returned.
  std::shared_ptr<Connection> checkout(const PoolKey& key) {
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto now = Clock::now();
    auto& list = it->second;
    std::shared_ptr<Connection> found;
    while (!list.empty() && !found) {
      IdleConnection entry = std::move(list.back());
      list.pop_back();
      if (now - entry.since <= options.idle_timeout && entry.connection->still_open()) found = entry.connection;
    }
    if (list.empty()) idle.erase(it);
    return found;
  }

  void give_back(const PoolKey& key, std::shared_ptr<Connection> c) {
    // Expired entries go whenever the pool is touched.
    auto now = Clock::now();
    // Sweeps every key, not just `key`, and removes emptied keys from the map.
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      std::erase_if(list, [&](const IdleConnection& e) { return now - e.since > options.idle_timeout; });
      it = list.empty() ? idle.erase(it) : std::next(it);
    }
    // Appended at the back, which is where checkout() looks first.
    idle[key].push_back({std::move(c), now});
  }
};

using Resolved = base::Result<std::vector<tcp::endpoint>, std::error_code>;

// The state of one request. Pending handlers capture it by shared_ptr, so it outlives the Exchange
// that owns it. Each handler checks `ended` before it acts.
struct ExchangeState : std::enable_shared_from_this<ExchangeState> {
  ExchangeState(std::shared_ptr<ClientState> c, Target t, std::string request, HttpsClient::HeadHandler h,
                HttpsClient::DoneHandler d)
      : client(c),
        io(c->runtime.io()),
        options(c->options),
        target(std::move(t)),
        key(target.connect_host(), target.effective_port()),
        payload(std::move(request)),
        on_head(std::move(h)),
        on_done(std::move(d)),
        inactivity(io),
        body_deadline(io) {}

  // Weak, so a running exchange does not keep the client alive. Each use locks it and stops when
  // the client is gone.
  std::weak_ptr<ClientState> client;
  asio::io_context& io;
  ClientOptions options;
  Target target;
  PoolKey key;
  std::string payload;  // request head and body
  HttpsClient::HeadHandler on_head;
  HttpsClient::DoneHandler on_done;

  // `writing` stays true until the whole payload is written, and complete() never pools a
  // connection while it is set. `written` counts plaintext bytes only.
  bool ended = false;  // finished or abandoned: nothing more happens
  bool reused = false;
  bool retried = false;
  bool writing = false;
  std::size_t written = 0;  // plaintext bytes of the payload handed to the socket
  // Kept so that end() can cancel a connect still in progress.
  std::shared_ptr<Connector> connector;
  std::shared_ptr<Connection> conn;
  // Holds the ciphertext of one write until that async_write completes.
  std::string cipher_out;
  ResponseParser parser;
  std::uint64_t body_bytes = 0;
  asio::steady_timer inactivity;
  asio::steady_timer body_deadline;
  // Bumped to invalidate read and inactivity handlers that are already queued: those of an old
  // connection after a retry, or any after end().
  std::uint64_t read_generation = 0;

  void start() {
    if (target.scheme != "https") {
      fail({ErrorKind::Connect, "invalid URL, scheme is not https"});
      return;
    }
    // A pooled connection has finished its handshake, so it goes straight to the request.
    if (auto c = client.lock()) conn = c->checkout(key);
    if (conn) {
      reused = true;
      begin_exchange();
    } else {
      resolve();
    }
  }

  // Lookup is handed to Runtime::blocking with copies of host and port. The second callable gets
  // the result and checks three layers in turn: the job itself, the resolver error, then an empty
  // address list.
  void resolve() {
    auto c = client.lock();
    if (!c) return;
    std::string host = key.first;
    std::string port = std::to_string(key.second);
    asio::io_context& ctx = io;
    c->runtime.blocking(
        [host, port, &ctx]() -> Resolved {
          std::error_code error;
          tcp::resolver resolver(ctx);
          auto results = resolver.resolve(host, port, error);
          if (error) return base::unexpected(error);
          std::vector<tcp::endpoint> endpoints;
          for (const auto& entry : results) endpoints.push_back(entry.endpoint());
          return endpoints;
        },
        [self = shared_from_this()](base::Result<Resolved, JobError> r) {
          if (self->ended) return;
          if (!r) return self->fail({ErrorKind::Connect, "dns error: " + to_log_text(r.error())});
          if (!*r) return self->fail({ErrorKind::Connect, "dns error: " + os_text(r->error())});
          if ((*r)->empty()) return self->fail({ErrorKind::Connect, "dns error: no addresses found"});
          self->connect(std::move(**r));
        });
  }

  // The Connector's callback clears `connector` first, so end() has nothing left to cancel for it.
  void connect(std::vector<tcp::endpoint> endpoints) {
    connector = std::make_shared<Connector>(
        io, std::move(endpoints), options.fallback_delay,
        [self = shared_from_this()](base::Result<tcp::socket, std::error_code> socket) {
          self->connector.reset();
          if (self->ended) return;
          if (!socket) return self->fail({ErrorKind::Connect, "tcp connect error: " + os_text(socket.error())});
          self->on_connected(std::move(*socket));
        });
    connector->start();
  }

  void on_connected(tcp::socket socket) {
    auto c = client.lock();
    if (!c) return;
    // Counts each TCP connection made, even one whose TLS set-up then fails.
    ++c->opened;
    conn = std::make_shared<Connection>(std::move(socket));
    if (!c->credentials) {
      auto acquired = TlsCredentials::acquire();
      if (!acquired) return fail({ErrorKind::Connect, to_log_text(acquired.error())});
      c->credentials = std::move(*acquired);
    }
    // The server name given to TLS is the resolved host without brackets, converted to UTF-16.
    conn->tls = std::make_unique<TlsSession>(c->credentials, base::utf8_to_wide_lossy(key.first));
    handshake();
  }

  // Each call advances the TLS handshake once and sends any token it produced. It then starts the
  // exchange, or reads at least `needed` bytes and calls itself again.
  void handshake() {
    std::string out;
    auto r = conn->tls->handshake(out);
    if (!r) return fail({ErrorKind::Connect, to_log_text(r.error())});
    auto next = [self = shared_from_this(), progress = *r]() {
      if (progress.status == TlsSession::Status::Done) return self->begin_exchange();
      self->receive_cipher(progress.needed, [self](std::error_code ec) {
        if (ec == asio::error::eof)
          return self->fail({ErrorKind::Connect, "unexpected end of stream during the TLS handshake"});
        if (ec) return self->fail({ErrorKind::Connect, os_text(ec)});
        self->handshake();
      });
    };
    // No token to send, so the next step runs at once.
    if (out.empty()) return next();
    cipher_out = std::move(out);
    asio::async_write(conn->socket, asio::buffer(cipher_out),
                      [self = shared_from_this(), next](std::error_code ec, std::size_t) {
                        if (self->ended) return;
                        if (ec) return self->fail({ErrorKind::Connect, os_text(ec)});
                        next();
                      });
  }

  // Reads until at least `needed` more bytes are in the TLS input.
  template <class Then>
  void receive_cipher(std::size_t needed, Then then) {
    // Needing 100 bytes, a read of 60 recurses with 40 still needed, and a next read of 50 calls
    // `then`. Each chunk goes to the TLS session as it arrives.
    conn->socket.async_read_some(
        asio::buffer(conn->buffer),
        [self = shared_from_this(), needed, then, c = conn](std::error_code ec, std::size_t n) mutable {
          if (self->ended) return;
          if (ec) return then(ec);
          c->tls->receive(std::string_view(c->buffer.data(), n));
          if (n >= needed) return then(std::error_code{});
          self->receive_cipher(needed - n, std::move(then));
        });
  }

  // Writing and reading run side by side, so a response that comes while the body is still going
  // out is noticed.
  void begin_exchange() {
    writing = true;
    write_next();
    read_response();
  }

  // A 150 KiB payload goes out as slices of 64, 64 and 22 KiB. Each slice is encrypted into
  // cipher_out and fully written before the next slice starts.
  void write_next() {
    if (written == payload.size()) {
      writing = false;
      payload = std::string();  // the body is no longer needed
      // complete() returns at once when the exchange has already ended.
      if (parser_done) complete();
      return;
    }
    std::size_t n = std::min(kWriteSlice, payload.size() - written);
    cipher_out.clear();
    auto r = conn->tls->encrypt(std::string_view(payload).substr(written, n), cipher_out);
    if (!r) return fail({ErrorKind::Connection, to_log_text(r.error())});
    asio::async_write(conn->socket, asio::buffer(cipher_out),
                      [self = shared_from_this(), n](std::error_code ec, std::size_t) {
                        if (self->ended) return;
                        if (ec) return self->on_write_error(ec);
                        self->written += n;
                        self->write_next();
                      });
  }

  // Writing stops on the first error. If the response has already been parsed, the exchange
  // completes instead of failing.
  void on_write_error(std::error_code ec) {
    if (parser_done) return complete();
    // The retry happens once, and only on a pooled connection that failed before any payload was
    // written and before a head arrived. The generation bump and the fresh parser make the old
    // connection's pending read a no-op.
    if (reused && !retried && written == 0 && !parser.head_received()) {
      // The pooled connection was gone before any of the request went out.
      retried = true;
      reused = false;
      writing = false;
      ++read_generation;
      inactivity.cancel();
      conn->close();
      conn.reset();
      parser = ResponseParser();
      resolve();
      return;
    }
    fail({ErrorKind::Connection, os_text(ec)});
  }

  bool parser_done = false;

  // Parses what is buffered; reads more when the parser asks for it.
  void read_response() {
    // Drives the parser over the buffered plaintext and erases what each step consumed. Only on
    // NeedMore does it decrypt more, and it reads from the socket only when TLS has nothing
    // buffered.
    if (ended || !conn) return;
    while (true) {
      auto s = parser.step(conn->plain);
      if (!s) return fail(std::move(s).error());
      conn->plain.erase(0, s->consumed);
      switch (s->kind) {
        case ResponseParser::Kind::Head:
          start_body_deadline();
          if (on_head) {
            // A copy is called, because abandoning the exchange inside the handler clears on_head.
            auto handler = on_head;  // may abandon this exchange
            handler(parser.status());
            if (ended) return;
          }
          continue;
        case ResponseParser::Kind::Body:
          // Body bytes are counted and then dropped along with the consumed input.
          body_bytes += s->data.size();
          continue;
        case ResponseParser::Kind::Done:
          // An answer that arrives before the whole request went out ends
          // the exchange too; complete() then closes the connection.
          parser_done = true;
          return complete();
        case ResponseParser::Kind::NeedMore:
          break;
      }
      // Decrypt what is already there before reading from the socket.
      auto r = conn->tls->decrypt(conn->plain);
      if (!r) {
        // The same TLS error counts as a body error after the head and as a connection error
        // before it.
        return fail({parser.head_received() ? ErrorKind::Body : ErrorKind::Connection, to_log_text(r.error())});
      }
      // New plaintext was appended to `plain`, so the parser runs again.
      if (r->status == TlsSession::Status::Done) continue;
      if (r->status == TlsSession::Status::Closed) return on_end_of_stream();
      return receive_response(r->needed);
    }
  }

  // A body that never ends (endless chunks, a byte now and then) must not
  // hold the exchange beyond the limit.
  void start_body_deadline() {
    // Runs from the head onwards and caps the whole body however steadily bytes arrive. end()
    // cancels it.
    body_deadline.expires_after(options.body_time_limit);
    body_deadline.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec || self->ended) return;
      self->fail({ErrorKind::Body, "body not finished within " + short_duration(self->options.body_time_limit) +
                                       " of the response head"});
    });
  }

  void receive_response(std::size_t needed) {
    // Each read gets a new number. The inactivity timer and the read handler act only while it is
    // still current.
    std::uint64_t generation = ++read_generation;
    // The timer is armed only once the head is in. It measures each gap between reads, not the
    // whole body.
    if (parser.head_received()) {
      inactivity.expires_after(options.body_inactivity_limit);
      inactivity.async_wait([self = shared_from_this(), generation](std::error_code ec) {
        if (ec || self->ended || generation != self->read_generation) return;
        self->fail({ErrorKind::Body, "no data received for " + short_duration(self->options.body_inactivity_limit)});
      });
    }
    receive_cipher(needed, [self = shared_from_this(), generation](std::error_code ec) {
      if (generation != self->read_generation) return;
      self->inactivity.cancel();
      // End of stream goes to parser.finish(), which decides whether the response is complete.
      if (ec == asio::error::eof) return self->on_end_of_stream();
      if (ec) {
        return self->fail({self->parser.head_received() ? ErrorKind::Body : ErrorKind::Connection, os_text(ec)});
      }
      self->read_response();
    });
  }

  // Whatever is left in `plain` is handed to finish(), and finish() does not inspect it.
  void on_end_of_stream() {
    auto s = parser.finish(conn->plain);
    if (!s) return fail(std::move(s).error());
    parser_done = true;  // finish() either completes the response or fails
    complete();
  }

  void complete() {
    if (ended) return;
    // A connection is reusable only if the response allows keep-alive, the whole request was
    // written, and no plaintext or ciphertext is left over. Otherwise it is closed.
    bool reusable = parser.keep_alive() && !writing && conn && conn->plain.empty() && conn->tls &&
                    conn->tls->input().empty();
    if (auto c = client.lock(); c && reusable) {
      c->give_back(key, conn);
    } else if (conn) {
      conn->close();
    }
    conn.reset();
    Response response{parser.status(), body_bytes};
    // on_done is taken out before end() clears it. It is called last, so it runs with the exchange
    // already ended.
    auto done = std::move(on_done);
    end();
    if (done) done(response);
  }

  void fail(Error error) {
    if (ended) return;
    auto done = std::move(on_done);
    if (conn) conn->close();
    end();
    // The connection is never pooled after an error.
    if (done) done(base::unexpected(std::move(error)));
  }

  // Stops everything; pending handlers still hold this state and see `ended`.
  void end() noexcept {
    // The connection is not closed here. complete() pools or closes it, and fail() and abandon()
    // close it first.
    ended = true;
    on_head = nullptr;
    on_done = nullptr;
    ++read_generation;
    inactivity.cancel();
    body_deadline.cancel();
    if (connector) {
      connector->cancel();
      connector.reset();
    }
    payload = std::string();
  }

  // Closing the socket completes pending reads and writes with errors, and their handlers then see
  // `ended`.
  void abandon() noexcept {
    if (ended) return;
    if (conn) conn->close();
    end();
  }
};

}  // namespace detail

// The exchange held before the move is abandoned rather than left running without an owner.
Exchange& Exchange::operator=(Exchange&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}

Exchange::~Exchange() { abandon(); }

// Moving the state out lets a later abandon() or the destructor do nothing.
void Exchange::abandon() noexcept {
  if (state_) state_->abandon();
  state_.reset();
}

HttpsClient::HttpsClient(Runtime& runtime, ClientOptions options)
    : state_(std::make_shared<detail::ClientState>(runtime, options)) {}

// Exchanges hold the client state only weakly, so handlers of the abandoned exchanges find `ended`
// set and stop.
HttpsClient::~HttpsClient() {
  for (auto& weak : state_->live) {
    if (auto exchange = weak.lock()) exchange->abandon();
  }
  for (auto& [key, list] : state_->idle) {
    for (auto& entry : list) entry.connection->close();
  }
}

Exchange HttpsClient::post(const Target& target, std::string content_type, std::string body, HeadHandler on_head,
                           DoneHandler on_done) {
  // Head and body are joined into one payload, and the caller's body string is released.
  std::string payload = post_request_head(target, content_type, body.size());
  payload += body;
  body = std::string();
  // Expired entries are pruned on each post, so `live` keeps only exchanges that may still be
  // running.
  std::erase_if(state_->live, [](const std::weak_ptr<detail::ExchangeState>& w) { return w.expired(); });
  auto state = std::make_shared<detail::ExchangeState>(state_, target, std::move(payload), std::move(on_head),
                                                       std::move(on_done));
  state_->live.push_back(state);
  // Start from the io loop, so no handler runs inside post().
  asio::post(state_->runtime.io(), [state] {
    // The exchange may have been abandoned before the io loop reached this handler.
    if (!state->ended) state->start();
  });
  return Exchange(state);
}

// A running count that is never reset. Reused connections do not add to it.
std::size_t HttpsClient::connections_opened() const noexcept { return state_->opened; }

std::size_t HttpsClient::idle_connections() const noexcept {
  std::size_t n = 0;
  for (auto& [key, list] : state_->idle) n += list.size();
  return n;
}

}  // namespace net

#pragma once
// TCP connection set-up over every resolved address, two address families
// raced with a head start for the first.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "base/src/result.hpp"

namespace net {

// Connects to the first reachable address. Addresses of the first
// address's family are tried in order; those of the other family start
// after the fallback delay, or at once when the first family has failed.
class Connector : public std::enable_shared_from_this<Connector> {
 public:
  using tcp = asio::ip::tcp;
  // The connected socket, or the error of the last address tried.
  using Done = std::function<void(base::Result<tcp::socket, std::error_code>)>;

  Connector(asio::io_context& io, std::vector<tcp::endpoint> endpoints, std::chrono::milliseconds delay, Done done)
      : io_(io), delay_(io), fallback_delay_(delay), done_(std::move(done)) {
    for (auto& e : endpoints) {
      bool first_family = e.protocol() == endpoints.front().protocol();
      lines_[first_family ? 0 : 1].endpoints.push_back(e);
    }
  }

  void start() {
    try_next(0);
    if (!lines_[1].endpoints.empty() && !finished_) {
      delay_.expires_after(fallback_delay_);
      delay_.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec) self->start_fallback();
      });
    }
  }

  void cancel() noexcept {
    finished_ = true;
    done_ = nullptr;
    std::error_code ignored;
    delay_.cancel();
    for (auto& line : lines_) {
      if (line.socket) {
        line.socket->cancel(ignored);
        line.socket->close(ignored);
      }
    }
  }

 private:
  struct Line {
    std::vector<tcp::endpoint> endpoints;
    std::size_t next = 0;
    bool started = false;
    bool exhausted = false;
    std::optional<tcp::socket> socket;
  };

  void start_fallback() {
    if (finished_ || lines_[1].started) return;
    try_next(1);
  }

  void try_next(int i) {
    Line& line = lines_[i];
    line.started = true;
    if (line.next >= line.endpoints.size()) {
      line.exhausted = true;
      line.socket.reset();
      if (i == 0 && !lines_[1].endpoints.empty() && !lines_[1].started) {
        delay_.cancel();
        try_next(1);
        return;
      }
      if (lines_[0].exhausted && (lines_[1].endpoints.empty() || lines_[1].exhausted))
        finish(base::unexpected(last_error_));
      return;
    }
    const tcp::endpoint endpoint = line.endpoints[line.next++];
    line.socket.emplace(io_);
    std::error_code ec;
    line.socket->open(endpoint.protocol(), ec);
    if (ec) {
      last_error_ = ec;
      try_next(i);
      return;
    }
    line.socket->async_connect(endpoint, [self = shared_from_this(), i](std::error_code error) {
      if (self->finished_) return;
      if (error) {
        self->last_error_ = error;
        self->try_next(i);
        return;
      }
      tcp::socket connected = std::move(*self->lines_[i].socket);
      self->lines_[i].socket.reset();
      self->finish(std::move(connected));
    });
  }

  void finish(base::Result<tcp::socket, std::error_code> result) {
    if (finished_) return;
    auto done = std::move(done_);
    cancel();
    if (done) done(std::move(result));
  }

  asio::io_context& io_;
  asio::steady_timer delay_;
  std::chrono::milliseconds fallback_delay_;
  Done done_;
  std::array<Line, 2> lines_;
  std::error_code last_error_ = asio::error::host_not_found;
  bool finished_ = false;
};

}  // namespace net

/*
 * Tests net::Connector, which takes an ordered endpoint list, a delay and a completion callback
 * and reports one connected socket or an error. Peers builds the loopback targets for each
 * situation: answering IPv4 and IPv6 listeners, an IPv4 listener whose backlog is full so connects
 * hang, and an IPv6 endpoint where nothing listens. Each case runs the shared io_context for up to
 * 2 s. It then checks which endpoint won and how long that took against the 300 ms head start.
 */
#include "installer/logging/src/net/connector.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Peers {
  asio::io_context io;
  tcp::acceptor good4{io};
  tcp::acceptor good6{io};
  tcp::acceptor full4{io};  // its one-place queue is taken: connects to it hang
  tcp::socket filler{io};
  tcp::endpoint refused6;
  bool have_v6 = false;

  Peers() {
    good4 = tcp::acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    full4.open(tcp::v4());
    full4.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // With a backlog of 0 and the filler's synchronous connect left unaccepted, the queue is full.
    full4.listen(0);
    filler.connect(full4.local_endpoint());
    std::error_code ec;
    good6.open(tcp::v6(), ec);
    if (!ec) good6.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
    if (!ec) good6.listen(asio::socket_base::max_listen_connections, ec);
    // probe is bound but never listens, and it is closed at the end of the constructor. Connects
    // to refused6 are therefore refused.
    tcp::acceptor probe(io);
    if (!ec) probe.open(tcp::v6(), ec);
    if (!ec) probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
    if (!ec) refused6 = probe.local_endpoint();
    // Any failed IPv6 step leaves ec set. The tests then skip instead of failing on hosts without
    // ::1.
    have_v6 = !ec;
  }
};

TEST(Connector, RacesTheOtherFamilyAfterAHeadStart) {
  Peers p;
  if (!p.have_v6) GTEST_SKIP() << "no IPv6 loopback here";
  struct Case {
    const char* name;
    std::vector<tcp::endpoint> endpoints;
    tcp::endpoint winner;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  const auto good4 = p.good4.local_endpoint();
  const auto good6 = p.good6.local_endpoint();
  const auto full4 = p.full4.local_endpoint();
  const Case cases[] = {
      {"first family answers", {good4, good6}, good4, 0ms, 250ms},
      {"first family hangs: second after the delay", {full4, good6}, good6, 280ms, 900ms},
      {"first family refused: second at once", {p.refused6, good4}, good4, 0ms, 250ms},
      {"first address refused: the next of its family", {p.refused6, good6, good4}, good6, 0ms, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<tcp::endpoint> connected;
    std::error_code error;
    auto started = Clock::now();
    Clock::duration took{};
    auto connector = std::make_shared<net::Connector>(
        p.io, c.endpoints, 300ms, [&](base::Result<tcp::socket, std::error_code> s) {
          took = Clock::now() - started;
          if (s) {
            connected = s->remote_endpoint();
          } else {
            error = s.error();
          }
        });
    connector->start();
    // run_for stops the io_context once it runs out of work. restart is needed before it can run
    // again for the next case.
    p.io.restart();
    p.io.run_for(2s);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(connected);
    EXPECT_EQ(*connected, c.winner);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    // Cancelled before the next case reuses the same io_context.
    connector->cancel();
  }
}

TEST(Connector, ReportsTheLastErrorWhenNothingAnswers) {
  Peers p;
  if (!p.have_v6) GTEST_SKIP() << "no IPv6 loopback here";
  asio::ip::tcp::acceptor gone(p.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto refused4 = gone.local_endpoint();
  gone.close();
  std::error_code error;
  int calls = 0;
  auto connector = std::make_shared<net::Connector>(p.io, std::vector<tcp::endpoint>{p.refused6, refused4}, 300ms,
                                                    [&](base::Result<tcp::socket, std::error_code> s) {
                                                      ++calls;
                                                      ASSERT_FALSE(s);
                                                      error = s.error();
                                                    });
  connector->start();
  p.io.run_for(2s);
  EXPECT_EQ(calls, 1);
  // Both endpoints refuse, so the callback runs once and the error is the connection_refused from
  // the last attempt.
  EXPECT_EQ(error, asio::error::connection_refused);
}

}  // namespace

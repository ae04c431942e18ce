// The HTTPS client against the local python3 TLS server started by the test
// fixture (tls_server.py); the test CA is trusted in this tree's Wine prefix
// and certificate checks stay on.
#include "installer/logging/src/net/https_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "base/src/os_error.hpp"
#include "installer/logging/src/net/tls_session_windows.hpp"
#include "test_support/src/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Joins rel onto the directory named by NET_SERVER_STATE with a forward slash and maps it to a
// host path. That directory is where the server fixture leaves its port list and one record set
// per request.
std::filesystem::path state_path(const std::string& rel) {
  return test_support::host_path(std::string(NET_SERVER_STATE) + "/" + rel);
}

// The server writes each file whole under its final name, so one that is there is complete.
std::string read_or_missing(const std::filesystem::path& path) {
  return test_support::file_exists(path) ? test_support::read_file(path) : "(missing)";
}

// Builds expected error text from the platform's own wording for a code such as CERT_E_EXPIRED or
// WSAECONNREFUSED, so the expected strings are not written out by hand.
std::string os_text(std::int32_t code) { return base::os_error_text(base::OsError{code}); }

// Maps a server name such as "main" or "hugemsg" to its port. ports.txt is parsed into name/port
// pairs on the first call only and kept in a function-local static, so a later rewrite of the file
// is never seen. An unknown name records a non-fatal failure and returns port 1, so the test
// carries on and fails at connect instead of stopping here.
std::uint16_t port_of(const std::string& name) {
  static const std::map<std::string, std::uint16_t> ports = [] {
    std::map<std::string, std::uint16_t> m;
    std::istringstream in(test_support::read_file(state_path("ports.txt")));
    std::string n;
    int p = 0;
    while (in >> n >> p) m[n] = static_cast<std::uint16_t>(p);
    return m;
  }();
  auto it = ports.find(name);
  if (it == ports.end()) ADD_FAILURE() << "no port for " << name << " (is the server fixture running?)";
  return it == ports.end() ? 1 : it->second;
}

// A token unique to this test process, so parallel tests keep their records apart.
std::string token() { return test_support::unique_name("net"); }

// Host is always localhost, because the fixture's certificates are checked against that name with
// verification left on.
net::Target target(const std::string& path, const std::string& server = "main") {
  return net::Target{"https", "localhost", port_of(server), path};
}

// The same boundary feeds both multipart() and kContentType. If one changes without the other, the
// server can no longer split the parts.
const std::string kBoundary = "------------------------tarvelo0123456789abcdef";

// Builds a two-part form body. The first part is the updater_id field with value "upd-42", which
// is 6 bytes and is checked later as size=6. The second is a file part named file_name whose
// content goes in unchanged. The body ends with the closing boundary and its trailing "--".
std::string multipart(const std::string& file_name, const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"updater_id\"\r\n\r\nupd-42\r\n--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

const std::string kContentType = "multipart/form-data; boundary=" + kBoundary;

// head holds the status given to the head callback. outcome holds the final result. done_calls
// counts completion calls, so a test can require exactly one, or zero for an abandoned exchange.
struct Result {
  std::optional<std::uint16_t> head;
  std::optional<net::Outcome> outcome;
  int done_calls = 0;
};

// Flattens an outcome into one string that can be compared. It gives "(no outcome)" when the
// completion callback never ran, "error: " plus the error's log text on failure, or otherwise a
// form such as "status 200, 5 body bytes".
std::string describe(const std::optional<net::Outcome>& o) {
  if (!o) return "(no outcome)";
  if (!*o) return "error: " + to_log_text(o->error());
  const net::Response& r = **o;
  return "status " + std::to_string(r.status) + ", " + std::to_string(r.body_bytes) + " body bytes";
}

// runtime is declared first, so it is built before the client that keeps a reference to it and
// destroyed after it. client is a unique_ptr so a test can destroy it while the runtime keeps
// running.
struct Fixture {
  std::unique_ptr<net::Runtime> runtime = net::Runtime::build().value();
  std::unique_ptr<net::HttpsClient> client;
  explicit Fixture(net::ClientOptions options = {})
      : client(std::make_unique<net::HttpsClient>(*runtime, options)) {}

  // Both callbacks capture r by reference, so r must outlive the exchange. Every caller keeps the
  // returned Exchange alive until run() has returned.
  net::Exchange post(const net::Target& t, Result& r, std::string body = multipart("log.txt", "hello log")) {
    return client->post(
        t, kContentType, std::move(body), [&r](std::uint16_t status) { r.head = status; },
        [&r](net::Outcome o) {
          r.outcome = std::move(o);
          ++r.done_calls;
        });
  }

  // run() returns once the runtime has no work left. With one exchange, that means after its
  // completion or failure. ex stays alive across run() on purpose.
  Result post_and_wait(const net::Target& t, std::string body = multipart("log.txt", "hello log")) {
    Result r;
    auto ex = post(t, r, std::move(body));
    runtime->run();
    return r;
  }
};

// Reads the server's record of the n-th request that carried tok, counted from 1. It gives
// "(missing)" if that request never arrived.
std::string meta(const std::string& tok, int n) {
  return read_or_missing(state_path("records/" + tok + "." + std::to_string(n) + ".meta"));
}

// The first line of a record identifies its connection, so two records with equal first lines came
// on the same connection. With no newline, find gives npos and substr returns the whole text.
std::string conn_of(const std::string& meta_text) { return meta_text.substr(0, meta_text.find('\n')); }

TEST(HttpsClient, SendsExactlyTheRequestBytes) {
  Fixture f;
  const std::string tok = token();
  // The explicit length of 10 keeps the embedded NUL and the 0xff byte. Built from the literal
  // alone, the string would stop at the NUL. This shows that binary content is sent unaltered.
  const std::string body = multipart("1-0a1b-65f0c2d1", std::string("log\0bytes\xff", 10));
  const auto port = port_of("main");
  auto r = f.post_and_wait(target("/" + tok + "/ok?x=1&y=%20"), body);
  ASSERT_TRUE(r.outcome && r.outcome->has_value()) << describe(r.outcome);
  EXPECT_EQ((*r.outcome)->status, 200);
  EXPECT_EQ((*r.outcome)->body_bytes, 5u);

  // Expected wire bytes: the request line with the query exactly as given, then the fields in the
  // fixed order content-type, host, content-length, with host carrying the port, then the body.
  const std::string expected = "POST /" + tok + "/ok?x=1&y=%20 HTTP/1.1\r\ncontent-type: " + kContentType +
                               "\r\nhost: localhost:" + std::to_string(port) +
                               "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(read_or_missing(state_path("records/" + tok + ".1.raw")), expected);
  // What Python's email parser reads in it.
  const std::string m = meta(tok, 1);
  // "parts=2 defects=0" means Python's multipart parser found both parts and raised no complaints
  // about the framing.
  EXPECT_THAT(m, HasSubstr("\nheader content-type: " + kContentType + "\nheader host: localhost:" +
                           std::to_string(port) + "\nheader content-length: " + std::to_string(body.size()) +
                           "\nmultipart parts=2 defects=0\n"));
  EXPECT_THAT(m, HasSubstr("part name=updater_id filename=None size=6 "));
  EXPECT_THAT(m, HasSubstr("part name=file filename=1-0a1b-65f0c2d1 size=10 "));
}

struct ResponseCase {
  std::string behaviour;
  std::optional<std::uint16_t> head;
  std::string outcome;
};

// Each behaviour path chooses how the server answers. head is the final status only, so interim
// 1xx answers never reach the head callback. The cut cases get a head and then fail inside the
// body. close-before fails before any head arrives, so head stays empty.
TEST(HttpsClient, ReadsEveryKindOfResponse) {
  const std::string eof = "error: error reading a body from connection: end of file before message length reached";
  const ResponseCase cases[] = {
      {"ok", 200, "status 200, 5 body bytes"},
      {"chunked", 200, "status 200, 15000 body bytes"},
      {"continue", 200, "status 200, 2 body bytes"},
      {"interim/199", 200, "status 200, 2 body bytes"},  // every 1xx is interim
      {"big/3000000", 200, "status 200, 3000000 body bytes"},
      {"status/204", 204, "status 204, 0 body bytes"},
      {"status/299", 299, "status 299, 18 body bytes"},
      {"status/302", 302, "status 302, 18 body bytes"},
      {"status/404", 404, "status 404, 18 body bytes"},
      {"status/500", 500, "status 500, 18 body bytes"},
      {"cut", 200, eof},
      {"cut-chunked", 200, eof},
      {"close-before", std::nullopt, "error: connection closed before message completed"},
  };
  // All at once on one thread, each on its own connection.
  Fixture f;
  // Every exchange is posted before run(), so all of them progress together on the runtime's one
  // thread.
  const std::string tok = token();
  std::vector<Result> results(std::size(cases));
  std::vector<net::Exchange> exchanges;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    exchanges.push_back(f.post(target("/" + tok + "/" + cases[i].behaviour), results[i]));
  f.runtime->run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].behaviour);
    EXPECT_EQ(results[i].head, cases[i].head);
    EXPECT_EQ(describe(results[i].outcome), cases[i].outcome);
    EXPECT_EQ(results[i].done_calls, 1);
  }
  // The 302 was not followed: one request per case reached the server.
  EXPECT_THAT(meta(tok, static_cast<int>(std::size(cases)) + 1), "(missing)");
}

// Each completion posts the next request, so they never overlap. The middle request uses a chunked
// response to show the connection stays reusable afterwards.
TEST(HttpsClient, SequentialRequestsShareOneConnection) {
  Fixture f;
  const std::string tok = token();
  std::vector<Result> results(3);
  std::vector<net::Exchange> exchanges(3);
  // send is a std::function so that the completion lambda can call it recursively. exchanges is
  // sized to 3 up front, so assigning into it from inside a callback never reallocates.
  std::function<void(std::size_t)> send = [&](std::size_t i) {
    exchanges[i] = f.client->post(target("/" + tok + (i == 1 ? "/chunked" : "/ok")), kContentType, multipart("a", "b"),
                                  nullptr, [&, i](net::Outcome o) {
                                    results[i].outcome = std::move(o);
                                    // The next post is issued from inside this callback. The
                                    // single opened connection below shows the previous one was
                                    // already free for reuse at that point.
                                    if (i + 1 < results.size()) send(i + 1);
                                  });
  };
  send(0);
  f.runtime->run();
  for (auto& r : results) EXPECT_THAT(describe(r.outcome), StartsWith("status 200")) << describe(r.outcome);
  EXPECT_EQ(f.client->connections_opened(), 1u);
  EXPECT_EQ(f.client->idle_connections(), 1u);
  EXPECT_EQ(conn_of(meta(tok, 1)), conn_of(meta(tok, 2)));
  EXPECT_EQ(conn_of(meta(tok, 1)), conn_of(meta(tok, 3)));
}

// The delay/300 path holds every response for 300 ms. Because all ten are posted before any can
// finish, none can reuse another's connection, so there are ten distinct connections. All ten are
// pooled afterwards.
TEST(HttpsClient, ConcurrentRequestsUseSeparateConnections) {
  Fixture f;
  const std::string tok = token();
  std::vector<Result> results(10);
  std::vector<net::Exchange> exchanges;
  for (auto& r : results) exchanges.push_back(f.post(target("/" + tok + "/delay/300"), r));
  f.runtime->run();
  std::set<std::string> connections;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(describe(results[static_cast<std::size_t>(i)].outcome), "status 200, 5 body bytes");
    connections.insert(conn_of(meta(tok, i + 1)));
  }
  EXPECT_EQ(connections.size(), 10u);
  EXPECT_EQ(f.client->connections_opened(), 10u);
  EXPECT_EQ(f.client->idle_connections(), 10u);
}

// The server closes the connection after answering close-after. The response carried no close
// sign, so the client pooled the connection.
TEST(HttpsClient, APooledConnectionTheServerClosedIsReplaced) {
  Fixture f;
  const std::string tok = token();
  Result first;
  Result second;
  net::Exchange a = f.post(target("/" + tok + "/close-after"), first);
  f.runtime->run();
  EXPECT_EQ(f.client->idle_connections(), 1u);  // the server gave no sign it would close
  // A blocking wait that runs no handlers. It only gives the server's close time to arrive before
  // the next post.
  asio::steady_timer pause(f.runtime->io(), 200ms);
  pause.wait();
  // This must succeed on a fresh connection. Both counters below show the closed one was not
  // handed to it.
  net::Exchange b = f.post(target("/" + tok + "/ok"), second);
  f.runtime->run();
  EXPECT_EQ(describe(first.outcome), "status 200, 5 body bytes");
  EXPECT_EQ(describe(second.outcome), "status 200, 5 body bytes");
  EXPECT_EQ(f.client->connections_opened(), 2u);
  EXPECT_NE(conn_of(meta(tok, 1)), conn_of(meta(tok, 2)));
}

struct RefusalCase {
  std::string server;
  std::string cause;
};

// Each named server presents one certificate or protocol problem. The expected text is the
// platform's message for the matching certificate error code.
TEST(HttpsClient, RefusesPeersItCannotTrust) {
  const RefusalCase cases[] = {
      {"untrusted", os_text(CERT_E_UNTRUSTEDROOT)},
      {"wronghost", os_text(CERT_E_CN_NO_MATCH)},
      {"expired", os_text(CERT_E_EXPIRED)},
      {"tls13", ""},  // the provider's own handshake failure
  };
  Fixture f;
  const std::string tok = token();
  std::vector<Result> results(std::size(cases));
  std::vector<net::Exchange> exchanges;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    exchanges.push_back(f.post(target("/" + tok + "/ok", cases[i].server), results[i]));
  f.runtime->run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].server);
    EXPECT_FALSE(results[i].head);
    if (cases[i].cause.empty()) {
      // For tls13 only the shape is checked: any message ending in the provider's code, printed as
      // a negative number.
      EXPECT_THAT(describe(results[i].outcome), ::testing::MatchesRegex("error: error trying to connect: .+ \\(os error -\\d+\\)"));
    } else {
      EXPECT_EQ(describe(results[i].outcome), "error: error trying to connect: " + cases[i].cause);
    }
  }
  // No request reached any of them.
  EXPECT_EQ(meta(tok, 1), "(missing)");
}

// hugemsg sends a TLS message larger than the client accepts. The 5 s bound requires the client to
// fail on seeing the size, not after waiting for the message to arrive.
TEST(HttpsClient, RefusesAnOversizedTlsMessageAtOnce) {
  Fixture f;
  Result r;
  auto started = std::chrono::steady_clock::now();
  auto ex = f.post(target("/x/ok", "hugemsg"), r);
  f.runtime->run();
  EXPECT_EQ(describe(r.outcome), "error: error trying to connect: " + std::string(net::kTlsMessageTooLarge));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// edgemsg stays just under the limit, so the client must keep waiting. After 1.5 s the exchange is
// abandoned, and no completion may follow, whether early rejection or a late report.
TEST(HttpsClient, WaitsForATlsMessageJustBelowTheLimit) {
  Fixture f;
  Result r;
  auto ex = f.post(target("/x/ok", "edgemsg"), r);
  asio::steady_timer deadline(f.runtime->io(), 1500ms);
  // The handler ignores the error code because nothing cancels this timer.
  deadline.async_wait([&](std::error_code) { ex.abandon(); });
  f.runtime->run();  // returns once the abandoned exchange has let go of everything
  EXPECT_EQ(r.done_calls, 0) << describe(r.outcome);
}

// Odd slots hit hang and even slots hit delay/100. The head callback cancels that slot's deadline,
// so only exchanges that never got a head time out and abandon. witness is copied into both
// callbacks, so its use count shows whether those callbacks are still held anywhere.
TEST(HttpsClient, DeadlinesAbandonExchangesCleanly) {
  Fixture f;
  const std::string tok = token();
  auto witness = std::make_shared<int>(0);  // held by every handler
  struct Slot {
    Result result;
    net::Exchange exchange;
    std::unique_ptr<asio::steady_timer> deadline;
    bool timed_out = false;
  };
  // The vector is never resized, so the &s references captured by the callbacks stay valid.
  std::vector<Slot> slots(10);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto& s = slots[i];
    // Wide enough for ten TLS set-ups at once under Wine on a loaded machine;
    // only the hanging exchanges must reach it.
    s.deadline = std::make_unique<asio::steady_timer>(f.runtime->io(), 5000ms);
    s.exchange = f.client->post(
        target("/" + tok + (i % 2 ? "/hang" : "/delay/100")), kContentType, multipart("f", "x"),
        [&s, witness](std::uint16_t status) {
          s.result.head = status;
          s.deadline->cancel();
        },
        [&s, witness](net::Outcome o) {
          s.result.outcome = std::move(o);
          ++s.result.done_calls;
        });
    s.deadline->async_wait([&s](std::error_code ec) {
      // A set error code means the head callback cancelled the timer, so this exchange must not be
      // abandoned.
      if (ec) return;
      s.timed_out = true;
      s.exchange.abandon();
    });
  }
  auto started = std::chrono::steady_clock::now();
  f.runtime->run();
  // The 5 s deadline plus slack. A hang that outlived the deadline would push the run past this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_TRUE(slots[i].timed_out);
      EXPECT_EQ(slots[i].result.done_calls, 0);
      EXPECT_FALSE(slots[i].result.head);
    } else {
      EXPECT_FALSE(slots[i].timed_out);
      EXPECT_EQ(describe(slots[i].result.outcome), "status 200, 5 body bytes");
    }
  }
  // Abandoned exchanges gave back their handlers at once.
  for (auto& s : slots) s.exchange = net::Exchange();
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(f.client->idle_connections(), 5u);
}

TEST(HttpsClient, BodyReadingStopsAfterInactivityButNotBeforeTheEnd) {
  net::ClientOptions options;
  // stall-body sends the head and then goes silent, while slow-body/100 pauses 100 ms between
  // pieces. Only the silent one should hit the 700 ms inactivity limit.
  options.body_inactivity_limit = 700ms;
  Fixture f(options);
  const std::string tok = token();
  Result stalled;
  Result slow;
  auto a = f.post(target("/" + tok + "/stall-body"), stalled);
  auto b = f.post(target("/" + tok + "/slow-body/100"), slow);  // 500 ms in all, gaps of 100
  f.runtime->run();
  EXPECT_EQ(stalled.head, 200);
  EXPECT_EQ(describe(stalled.outcome), "error: error reading a body from connection: no data received for 700ms");
  EXPECT_EQ(describe(slow.outcome), "status 200, 5 body bytes");
}

TEST(HttpsClient, TheBodyMustEndWithinTheLimitOfItsHead) {
  net::ClientOptions options;
  // The 2 s limit is counted from the response head. The late cases keep their bodies coming, so
  // only this total limit, not the inactivity limit, can end them.
  options.body_time_limit = 2s;  // the stall limit stays far off
  Fixture f(options);
  const std::string tok = token();
  const std::string late = "error: error reading a body from connection: body not finished within 2s of the response head";
  const struct {
    std::string behaviour;
    std::string outcome;
  } cases[] = {
      {"endless-chunked/50", late},
      {"trickle/300", late},
      {"slow-body/300", "status 200, 5 body bytes"},  // 1.5 s in all
      {"chunked", "status 200, 15000 body bytes"},
  };
  std::vector<Result> results(std::size(cases));
  std::vector<std::chrono::steady_clock::duration> took(std::size(cases));
  std::vector<net::Exchange> exchanges;
  // Should the limit not hold, the test still ends.
  asio::steady_timer guard(f.runtime->io(), 20s);
  guard.async_wait([&](std::error_code ec) {
    if (!ec)
      for (auto& e : exchanges) e.abandon();
  });
  std::size_t pending = std::size(cases);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    exchanges.push_back(f.client->post(
        target("/" + tok + "/" + cases[i].behaviour), kContentType, multipart("log.txt", "x"),
        [&results, i](std::uint16_t status) { results[i].head = status; },
        [&, i, started](net::Outcome o) {
          took[i] = std::chrono::steady_clock::now() - started;
          results[i].outcome = std::move(o);
          ++results[i].done_calls;
          if (--pending == 0) guard.cancel();
        }));
  }
  f.runtime->run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].behaviour);
    EXPECT_EQ(results[i].head, 200);
    EXPECT_EQ(describe(results[i].outcome), cases[i].outcome);
    if (cases[i].outcome == late) {
      // took is measured from before the posts, so it also includes connect and head time. The
      // 1900 ms floor leaves 100 ms of slack for timer rounding below the 2 s limit.
      EXPECT_GE(took[i], 1900ms);
      EXPECT_LT(took[i], 6s);
    }
  }
}

// Polls every 50 ms, up to 200 times, until the server has recorded the request, and then destroys
// the client. No completion may run, and run() must still return.
TEST(HttpsClient, DroppingTheClientAbandonsWhatIsInFlight) {
  Fixture f;
  const std::string tok = token();
  Result r;
  auto ex = f.post(target("/" + tok + "/hang"), r);
  // Drop the client once the server holds the request.
  asio::steady_timer poll(f.runtime->io());
  int polls = 0;
  std::function<void()> wait_for_request = [&] {
    poll.expires_after(50ms);
    poll.async_wait([&](std::error_code) {
      // Returning without re-arming poll leaves this timer with no further work. With polls at
      // 201, the check below fails, which marks that the request never arrived.
      if (meta(tok, 1) != "(missing)" || ++polls > 200) return f.client.reset();
      wait_for_request();
    });
  };
  wait_for_request();
  f.runtime->run();
  EXPECT_EQ(r.done_calls, 0);
  EXPECT_LE(polls, 200);
}

TEST(HttpsClient, UnresolvableHostFailsToConnect) {
  Fixture f;
  // Names under the reserved .invalid domain never resolve, so this can only fail at the DNS step.
  auto r = f.post_and_wait(net::Target{"https", "no-such-host.invalid", 443, "/"});
  EXPECT_THAT(describe(r.outcome), StartsWith("error: error trying to connect: dns error: "));
}

TEST(HttpsClient, RefusedConnectionFailsToConnect) {
  Fixture f;
  // A port nobody listens on: bind one, then close it.
  asio::ip::tcp::acceptor probe(f.runtime->io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = probe.local_endpoint().port();
  probe.close();
  auto r = f.post_and_wait(net::Target{"https", "localhost", port, "/"});
  EXPECT_EQ(describe(r.outcome), "error: error trying to connect: tcp connect error: " +
                                     os_text(WSAECONNREFUSED));
}

}  // namespace

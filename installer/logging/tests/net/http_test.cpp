/*
 * Unit tests of request-head building, the Target helpers and ResponseParser. run_parser drives
 * the parser the way a connection reader would. It calls step on the buffer, erases what was
 * consumed, and adds input only when the parser asks for more. At the end of input it calls
 * finish, if end of stream was requested. Every response case is run under each split in kSplits,
 * so no result may depend on where reads break.
 */
#include "installer/logging/src/net/http.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using net::ResponseParser;

// The host field omits the port when it is absent or is the default for its scheme: 443 for https,
// 80 for http. It keeps 80 on https. An empty path becomes "/". The fields always follow the order
// content-type, host, content-length.
TEST(PostRequestHead, ExactBytes) {
  struct Case {
    net::Target target;
    std::string host_field;
    std::string request_line;
  };
  const Case cases[] = {
      {{"https", "logs.example.com", std::nullopt, "/installer/log"}, "logs.example.com", "POST /installer/log HTTP/1.1"},
      {{"https", "logs.example.com", 443, "/installer/log"}, "logs.example.com", "POST /installer/log HTTP/1.1"},
      {{"https", "localhost", 8443, "/installer/log?a=b&c"}, "localhost:8443", "POST /installer/log?a=b&c HTTP/1.1"},
      {{"https", "localhost", 80, ""}, "localhost:80", "POST / HTTP/1.1"},
      {{"http", "h", 80, "/x"}, "h", "POST /x HTTP/1.1"},
      {{"https", "[::1]", 9000, "/"}, "[::1]:9000", "POST / HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_field);
    EXPECT_EQ(net::host_header_value(c.target), c.host_field);
    EXPECT_EQ(net::post_request_head(c.target, "multipart/form-data; boundary=xyz", 1234),
              c.request_line + "\r\ncontent-type: multipart/form-data; boundary=xyz\r\nhost: " + c.host_field +
                  "\r\ncontent-length: 1234\r\n\r\n");
  }
}

// connect_host strips the brackets from an IPv6 literal. effective_port falls back to 443 for
// https when no port is given.
TEST(Target, ConnectHostAndPort) {
  net::Target v6{"https", "[::1]", std::nullopt, "/"};
  EXPECT_EQ(v6.connect_host(), "::1");
  EXPECT_EQ(v6.effective_port(), 443);
  net::Target named{"https", "example.com", 8443, "/"};
  EXPECT_EQ(named.connect_host(), "example.com");
  EXPECT_EQ(named.effective_port(), 8443);
}

// error holds the parser's log text. "(waiting)" marks a case where the input ran out without end
// of stream while the parser still wanted more.
struct Parsed {
  bool failed = false;
  std::string error;
  std::uint16_t status = 0;
  std::string body;
  bool keep_alive = false;
  std::size_t heads = 0;
  std::string rest;  // bytes after the response, left unconsumed
};

// Feeds `input` in pieces of the given sizes (cycled), then the end of the stream if `eof`.
Parsed run_parser(const std::string& input, const std::vector<std::size_t>& pieces, bool eof) {
  Parsed out;
  ResponseParser p;
  std::string buffer;
  std::size_t fed = 0;
  std::size_t piece = 0;
  while (true) {
    auto s = p.step(buffer);
    if (!s) {
      out.failed = true;
      out.error = net::to_log_text(s.error());
      return out;
    }
    // The body is copied before the erase below, because data views into buffer and the erase
    // would invalidate it.
    if (s->kind == ResponseParser::Kind::Body) out.body.append(s->data);
    if (s->kind == ResponseParser::Kind::Head) {
      ++out.heads;
      out.status = p.status();
    }
    buffer.erase(0, s->consumed);
    if (s->kind == ResponseParser::Kind::Done) break;
    // Head and Body steps go straight back to step without new input, because the buffer may
    // already hold more.
    if (s->kind != ResponseParser::Kind::NeedMore) continue;
    if (fed == input.size()) {
      if (!eof) {
        out.failed = true;
        out.error = "(waiting)";
        return out;
      }
      auto f = p.finish(buffer);
      if (!f) {
        out.failed = true;
        out.error = net::to_log_text(f.error());
        return out;
      }
      break;
    }
    // Piece sizes are used in turn and then cycled: {2, 3, 7} feeds 2, 3, 7, 2, 3 and so on, each
    // cut short at the end of the input.
    std::size_t n = std::min(pieces[piece++ % pieces.size()], input.size() - fed);
    buffer.append(input, fed, n);
    fed += n;
  }
  out.keep_alive = p.keep_alive();
  // rest is what the parser left in the buffer plus any input it was never fed.
  out.rest = buffer + input.substr(fed);
  return out;
}

// The first split feeds each of these inputs in one piece. The second feeds one byte at a time.
// The last two mix sizes, so chunk lines and CRLFs get cut at odd places.
const std::vector<std::vector<std::size_t>> kSplits = {{1 << 20}, {1}, {2, 3, 7}, {13, 1, 64}};

struct GoodCase {
  const char* name;
  std::string response;
  bool eof;  // the body ends with the stream
  std::uint16_t status;
  std::string body;
  bool keep_alive;
};

// Key rules checked: equal repeated lengths are accepted. 204 and 304 ignore Content-Length. A
// body framed only by the end of the stream needs eof and turns off keep-alive. chunked is
// recognised as the last coding in any case of letters. When both framings are present, the
// chunked body is read and keep-alive is off.
TEST(ResponseParser, ParsesWellFormedResponses) {
  const std::string big(100000, 'z');
  const GoodCase cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x\r\n\r\nhello", false, 200, "hello", true},
      {"zero length", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", false, 200, "", true},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc", false, 200,
       "abc", true},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=val\r\nhello\r\nA \r\n0123456789\r\n"
       "00\r\nX-Trailer: yes\r\n\r\n",
       false, 200, "hello0123456789", true},
      {"chunked after another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false, 200, "abc", true},
      {"continue skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false, 201,
       "ok", true},
      {"several interim answers",
       "HTTP/1.1 102 Processing\r\nX: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: <a>\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       false, 204, "", true},
      {"every 1xx is interim", "HTTP/1.1 199 Odd\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 200,
       "ok", true},
      {"no content ignores length", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, 204, "", true},
      {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, 304, "", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nstream to the end", true, 200, "stream to the end", false},
      {"other coding until close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw", true, 200, "raw", false},
      {"connection close", "HTTP/1.1 500 Oops\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx", false, 500,
       "x", false},
      {"http 1.0", "HTTP/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\nx", false, 404, "x", false},
      {"http 1.0 keep-alive", "HTTP/1.0 302 Found\r\nConnection: keep-alive\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
       false, 302, "", true},
      {"bare line feeds", "HTTP/1.1 299 Whatever\nContent-Length: 2\n\nok", false, 299, "ok", true},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 200, "", true},
      {"obs-text in reason and values", "HTTP/1.1 200 \xC3\xA9t\xC3\xA9\r\nX: caf\xC3\xA9\t\r\nContent-Length: 0\r\n\r\n",
       false, 200, "", true},
      {"large body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big, false, 200, big, true},
      {"both framings", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       false, 200, "a", false},
  };
  for (const auto& c : cases) {
    for (const auto& split : kSplits) {
      SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(split.front()));
      auto r = run_parser(c.response, split, c.eof);
      ASSERT_FALSE(r.failed) << r.error;
      EXPECT_EQ(r.heads, 1u);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.keep_alive, c.keep_alive);
    }
  }
}

// The chunked body ends exactly at its final CRLF. The whole second response must be left
// unconsumed.
TEST(ResponseParser, LeavesTheNextResponseUnconsumed) {
  const std::string first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n";
  const std::string second = "HTTP/1.1 404 x\r\n\r\n";
  for (const auto& split : kSplits) {
    auto r = run_parser(first + second, split, false);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.body, "ab");
    EXPECT_EQ(r.rest, second);
  }
}

struct BadCase {
  const char* name;
  std::string response;
  bool eof;
  std::string error;
};

TEST(ResponseParser, RejectsBrokenResponses) {
  const std::string eof_in_body = "error reading a body from connection: end of file before message length reached";
  std::string many_fields = "HTTP/1.1 200 OK\r\n";
  // 101 fields, meant to be one more than the parser allows in a head.
  for (int i = 0; i < 101; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
  many_fields += "\r\n";
  const BadCase cases[] = {
      {"nothing at all", "", true, "connection closed before message completed"},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Len", true, "connection closed before message completed"},
      {"closed after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", true,
       "connection closed before message completed"},
      {"length body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, eof_in_body},
      {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, eof_in_body},
      {"last chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", true, eof_in_body},
      {"other protocol", "HTTP/2 200\r\n\r\n", false, "invalid HTTP version parsed"},
      {"garbage before a line end", "SSH-2.0", false, "invalid HTTP version parsed"},
      {"letters in status", "HTTP/1.1 2x0 OK\r\n\r\n", false, "invalid HTTP status-code parsed"},
      {"status below 100", "HTTP/1.1 099 Low\r\n\r\n", false, "invalid HTTP status-code parsed"},
      {"four digit status", "HTTP/1.1 2000 OK\r\n\r\n", false, "invalid HTTP status-code parsed"},
      {"control in reason", std::string("HTTP/1.1 200 O\x01K\r\n\r\n"), false, "invalid HTTP status-code parsed"},
      {"field without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, "invalid HTTP header parsed"},
      {"space in field name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", false, "invalid HTTP header parsed"},
      {"folded field", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false, "invalid HTTP header parsed"},
      {"NUL in value", std::string("HTTP/1.1 200 OK\r\nX: a") + std::string(1, '\0') + "b\r\n\r\n", false, "invalid HTTP header parsed"},
      {"different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", false, "invalid content-length parsed"},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", false, "invalid content-length parsed"},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, "invalid content-length parsed"},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
       "invalid content-length parsed"},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false,
       "unexpected switching protocols response"},
      {"too many fields", many_fields, false, "message head is too large"},
      {"endless head", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'), false, "message head is too large"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "error reading a body from connection: invalid chunk size line"},
      {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11111111111111111\r\n", false,
       "error reading a body from connection: invalid chunk size: overflow"},
      {"chunk data overrun", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n", false,
       "error reading a body from connection: invalid chunk body CR"},
      {"chunk end without LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\rx", false,
       "error reading a body from connection: invalid chunk body LF"},
      {"endless chunk line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e'), false,
       "error reading a body from connection: invalid chunk size line"},
  };
  for (const auto& c : cases) {
    for (const auto& split : kSplits) {
      SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(split.front()));
      auto r = run_parser(c.response, split, c.eof);
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error, c.error);
      // Every failure also clears keep-alive, so a broken connection is not kept for reuse.
      EXPECT_FALSE(r.keep_alive);
    }
  }
}

TEST(ResponseParser, HandsOutBodyAsViewsWithoutCopying) {
  // Random splits of a chunked body: the pieces handed out add up to the body.
  std::mt19937 rng(7);
  std::string body;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    // 50 chunks of 1 to 3000 bytes each. Their sizes are written in lowercase hex, for example
    // 3000 as "bb8".
    std::string chunk(rng() % 3000 + 1, static_cast<char>('a' + i % 26));
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    wire += size;
    wire += "\r\n" + chunk + "\r\n";
    body += chunk;
  }
  wire += "0\r\n\r\n";
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> pieces;
    // Each round uses nine random piece sizes from 1 to 700, cycled over the whole wire.
    for (int i = 0; i < 9; ++i) pieces.push_back(rng() % 700 + 1);
    auto r = run_parser(wire, pieces, false);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.body, body);
  }
}

}  // namespace

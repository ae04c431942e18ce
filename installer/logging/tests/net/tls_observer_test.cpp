/*
 * Checks that TlsHandshakeObserver reports how many bytes the handshake message currently being
 * received still lacks. Each stream is built from record and message headers. It is fed in pieces
 * of 1, 3, 1000 and 2^20 bytes, so the count must not depend on where the stream is cut.
 */
#include "installer/logging/src/net/tls_observer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A record: the type byte, two fixed bytes, then the body length as a big-endian 16-bit number.
std::string record(std::uint8_t type, const std::string& body) {
  std::string r;
  r += static_cast<char>(type);
  r += '\x03';
  r += '\x03';
  r += static_cast<char>(body.size() >> 8);
  r += static_cast<char>(body.size() & 0xFF);
  return r + body;
}

// A handshake message header: the type byte, then a 24-bit big-endian length.
std::string message_header(std::uint8_t type, std::uint32_t length) {
  std::string h;
  h += static_cast<char>(type);
  h += static_cast<char>(length >> 16);
  h += static_cast<char>((length >> 8) & 0xFF);
  h += static_cast<char>(length & 0xFF);
  return h;
}

TEST(TlsHandshakeObserver, CountsWhatTheCurrentMessageLacks) {
  struct Case {
    const char* name;
    std::string stream;
    std::uint64_t missing;
  };
  const std::string server_hello = message_header(2, 6) + "abcdef";
  // Worked numbers: the cut record announces 10 body bytes but only 3 arrived, leaving 7; two of
  // five record-header bytes leave 3; the spanning message announces 40000 and its records carry
  // 16000 and 10000, leaving 14000; a header split 2+2 over records still yields the full
  // 0x100010.
  const Case cases[] = {
      {"nothing yet", "", 0},
      {"part of a record header", std::string("\x16\x03", 2), 3},
      {"whole messages", record(22, server_hello + message_header(14, 0)), 0},
      {"record cut short", record(22, server_hello).substr(0, 8), 7},
      {"message spanning records",
       record(22, message_header(11, 40000) + std::string(16000, 'c')) + record(22, std::string(10000, 'c')), 14000},
      {"announced a mebibyte", record(22, message_header(11, 0x100000) + std::string(100, 'c')), 0x100000 - 100},
      {"announced the largest size", record(22, message_header(11, 0xFFFFFF)), 0xFFFFFF},
      {"header split over records",
       record(22, message_header(11, 0x100010).substr(0, 2)) + record(22, message_header(11, 0x100010).substr(2)),
       0x100010},
      {"encrypted after change cipher spec",
       record(20, "\x01") + record(22, message_header(20, 0xFFFFFF)), 0},
      {"not TLS at all", "HTTP/1.1 400 Bad Request\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, std::size_t{1} << 20}) {
      net::TlsHandshakeObserver o;
      for (std::size_t i = 0; i < c.stream.size(); i += piece) o.feed(std::string_view(c.stream).substr(i, piece));
      EXPECT_EQ(o.missing(), c.missing) << "piece " << piece;
    }
  }
}

}  // namespace

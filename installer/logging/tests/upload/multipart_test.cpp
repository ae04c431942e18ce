/*
 * Checks the multipart/form-data body the uploader sends, byte for byte: an updater_id part, a
 * file part carrying the raw contents, and the closing boundary line. multipart_body_size must
 * predict the exact length multipart_body produces, and the body must be reserved once at that
 * size. make_boundary builds a 65-character boundary from fixed ends and 42 random alphanumerics,
 * which come from random_alphanumeric over a byte source; feeding that source a fixed table pins
 * the byte-to-character mapping. On non-Windows hosts an external Python parser also reads a body
 * back.
 */
#include "installer/logging/src/net/multipart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "test_support/src/test_support.hpp"

namespace {

using net::make_boundary;
using net::multipart_body;
using net::multipart_body_size;
using net::random_alphanumeric;

// Shaped like a make_boundary result, a 21-character prefix, 42 alphanumerics and a '--' suffix,
// but fixed so the expected bodies can be written out.
const std::string kB = "--MultipartBoundary--abcdefghijABCDEFGHIJ0123456789abcdefghijKL--";

struct BodyCase {
  const char* label;
  std::string id;
  std::string name;
  std::string contents;
  std::string expected;
};

TEST(MultipartBody, IsExactlyTheTwoPartsAndTheClosingLine) {
  // The binary contents hold a NUL, CRLF, '--' and a 0xff byte, built with an explicit length so
  // the NUL survives; they must pass through unescaped.
  const BodyCase cases[] = {
      {"empty file", "unknown", "1-0a1b-65f0c2d1", "",
       "--" + kB + "\r\nContent-Disposition: form-data; name=\"updater_id\"\r\n\r\nunknown\r\n--" + kB +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"1-0a1b-65f0c2d1\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n\r\n--" + kB + "--\r\n"},
      {"small binary file", "{8A69D345-D564-463C-AFF1-A69D9E530F96}", "tvl_trace_2-ffff-00000001",
       std::string("x\0\r\n--\xff", 7),
       "--" + kB + "\r\nContent-Disposition: form-data; name=\"updater_id\"\r\n\r\n"
                   "{8A69D345-D564-463C-AFF1-A69D9E530F96}\r\n--" + kB +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"tvl_trace_2-ffff-00000001\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" + std::string("x\0\r\n--\xff", 7) + "\r\n--" + kB +
           "--\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string body = multipart_body(c.id, c.name, c.contents, kB);
    EXPECT_EQ(body, c.expected);
    // The size counts 171 fixed bytes, three copies of the boundary, and the id, name and contents
    // lengths; for a 65-character boundary that is 171 + 195 = 366.
    EXPECT_EQ(body.size(), multipart_body_size(c.id.size(), c.name.size(), c.contents.size(), kB.size()));
    // Reserved once at the final size.
    EXPECT_EQ(body.capacity(), body.size());
  }
  // With a 65-character boundary the fixed part is 366 bytes.
  EXPECT_EQ(multipart_body_size(0, 0, 0, 65), 366u);
  // A drawn boundary with id 'unknown' (7 bytes), name 'n' (1 byte) and empty contents gives 366 +
  // 8 bytes.
  EXPECT_EQ(multipart_body("unknown", "n", "", make_boundary()).size(), 366u + 7 + 1);
}

// Python's email package reads back both parts unchanged.
TEST(MultipartBody, ReadsBackWithPythonsEmailParser) {
#ifdef _WIN32
  GTEST_SKIP() << "python runs beside Wine; the upload tests check bodies through the test server";
#else
  // Lines that look like boundary lines plus control bytes check that the body stays parseable.
  const std::string contents = std::string("line one\r\n--not a boundary\r\n\0\x01\xfe", 30);
  const std::string boundary = make_boundary();
  const std::string body = multipart_body("unknown", "3-0a1b-65f0c2d1", contents, boundary);
  const test_support::ScratchDir scratch("body");
  const auto file = scratch.path() / "body";
  test_support::write_file(file, body);
  // Runs the parse script on the written body with the boundary quoted for the shell; the script
  // prints a JSON summary of what it read.
  const std::string command =
      std::string(UPL_PYTHON) + " " + UPL_PARSE_SCRIPT + " " + file.string() + " '" + boundary + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  ASSERT_EQ(pclose(pipe), 0) << out;
  // Payloads are compared as lowercase hex, so the binary bytes need no escaping in the expected
  // JSON.
  std::string hex;
  for (unsigned char c : contents) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  const std::string expected =
      "{\"defects\": [], \"epilogue\": \"\", \"multipart\": true, \"parts\": ["
      "{\"content_type\": null, \"filename\": null, \"name\": \"updater_id\", \"payload\": \"756e6b6e6f776e\"}, "
      "{\"content_type\": \"application/octet-stream\", \"filename\": \"3-0a1b-65f0c2d1\", \"name\": \"file\", "
      "\"payload\": \"" + hex + "\"}], \"preamble\": null}\n";
  EXPECT_EQ(out, expected);
#endif
}

TEST(Boundary, Has65CharactersWithFixedEndsAndRandomAlphanumerics) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string b = make_boundary();
    ASSERT_EQ(b.size(), 65u);
    EXPECT_EQ(b.substr(0, 21), "--MultipartBoundary--");
    EXPECT_EQ(b.substr(63), "--");
    for (char c : b.substr(21, 42)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << b;
    seen.insert(b);
  }
  // All twenty draws must differ, which a fixed or reused random source would fail.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RandomAlphanumeric, MapsBytesUniformlyAndRedrawsTheTail) {
  // Bytes 0..247 map to index byte % 62; 248..255 are dropped.
  const std::array<std::uint8_t, 10> bytes{0, 61, 62, 123, 247, 248, 255, 25, 26, 52};
  std::size_t next = 0;
  // Hands out the table in order and wraps around, so which bytes are consumed is predictable.
  const net::RandomBytes source = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) b = bytes[next++ % bytes.size()];
  };
  // Eight characters use ten bytes: 0 gives 'a', 61 '9', 62 'a', 123 '9', 247 '9', then 248 and
  // 255 are skipped, and 25 gives 'z', 26 'A', 52 '0'.
  EXPECT_EQ(random_alphanumeric(8, source), "a9a99zA0");
  EXPECT_EQ(random_alphanumeric(0, source), "");
  // The system generator gives every character of the alphabet.
  const std::string many = random_alphanumeric(20000);
  ASSERT_EQ(many.size(), 20000u);
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);
}

}  // namespace

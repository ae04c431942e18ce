/*
 * Builds the upload body and its random boundary. multipart_body first reserves the exact size
 * that multipart_body_size computes, then lays out the updater_id part and the file part between
 * boundary lines. make_boundary fills the middle of the boundary through random_alphanumeric,
 * which draws bytes from the given source or from os_random_bytes.
 */
#include "installer/logging/src/net/multipart.hpp"

#include <array>

namespace net {

namespace {

void append(std::string& out, std::string_view text) { out.append(text); }

}  // namespace

std::string multipart_body(std::string_view updater_id, std::string_view file_name, std::string_view contents,
                           std::string_view boundary) {
  std::string body;
  body.reserve(multipart_body_size(updater_id.size(), file_name.size(), contents.size(), boundary.size()));
  append(body, "--");
  append(body, boundary);
  append(body, "\r\nContent-Disposition: form-data; name=\"updater_id\"\r\n\r\n");
  append(body, updater_id);
  append(body, "\r\n--");
  append(body, boundary);
  append(body, "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"");
  append(body, file_name);
  append(body, "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
  append(body, contents);
  append(body, "\r\n--");
  append(body, boundary);
  append(body, "--\r\n");
  return body;
}

std::string random_alphanumeric(std::size_t count, const RandomBytes& source) {
  static_assert(kAlphanumeric.size() == 62);
  // Bytes at or above 248 (= 4 * 62) are redrawn, so every index is equally likely.
  constexpr std::uint8_t kLimit = 248;
  std::string out;
  out.reserve(count);
  std::array<std::uint8_t, 64> pool{};
  // Starting at pool.size() forces a refill before the first draw.
  std::size_t used = pool.size();
  while (out.size() < count) {
    if (used == pool.size()) {
      if (source) {
        source(pool);
      } else {
        os_random_bytes(pool);
      }
      used = 0;
    }
    const std::uint8_t b = pool[used++];
    // Example: byte 200 gives index 200 % 62 = 14, the character 'o'. Byte 250 is dropped and the
    // next byte is drawn, so the loop can use more bytes than count.
    if (b < kLimit) out.push_back(kAlphanumeric[b % kAlphanumeric.size()]);
  }
  return out;
}

std::string make_boundary() {
  std::string boundary(kBoundaryPrefix);
  boundary += random_alphanumeric(kBoundaryRandomChars);
  boundary += kBoundarySuffix;
  return boundary;
}

}  // namespace net

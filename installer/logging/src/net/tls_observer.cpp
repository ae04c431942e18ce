/*
 * Parses the server's TLS bytes incrementally. A five-byte record header gives the content type,
 * the major version and the body length. Inside handshake records, a four-byte message header
 * gives a 24-bit length that is counted down across records. Parsing stops for good at a header
 * that is not TLS, or at ChangeCipherSpec or application data. missing() reports the larger of
 * what the current record and the current message still lack.
 */
#include "installer/logging/src/net/tls_observer.hpp"

#include <algorithm>

namespace net {

namespace {
constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;
}  // namespace

void TlsHandshakeObserver::feed(std::string_view bytes) noexcept {
  while (!bytes.empty() && state_ != State::Stopped) {
    if (state_ == State::RecordHeader) {
      header_[header_have_++] = static_cast<std::uint8_t>(bytes.front());
      bytes.remove_prefix(1);
      if (header_have_ < 5) continue;
      header_have_ = 0;
      content_type_ = header_[0];
      // Example: length bytes 0x40 0x00 give 16384.
      record_left_ = static_cast<std::size_t>(header_[3]) << 8 | header_[4];
      // Only content types 20 to 23 with major version 3 are accepted.
      if (content_type_ < kChangeCipherSpec || content_type_ > kApplicationData || header_[1] != 3) {
        state_ = State::Stopped;  // not TLS: the provider will say so
        break;
      }
      // After the server's ChangeCipherSpec its handshake is encrypted.
      if (content_type_ == kChangeCipherSpec || content_type_ == kApplicationData) {
        state_ = State::Stopped;
        msg_left_ = 0;
        msg_header_have_ = 0;
        break;
      }
      // A zero-length record goes straight back to reading a header.
      state_ = record_left_ == 0 ? State::RecordHeader : State::RecordBody;
      continue;
    }
    std::size_t n = std::min(record_left_, bytes.size());
    std::string_view body = bytes.substr(0, n);
    bytes.remove_prefix(n);
    record_left_ -= n;
    if (record_left_ == 0) state_ = State::RecordHeader;
    // Non-handshake records such as alerts are skipped but still counted out of the record.
    if (content_type_ != kHandshake) continue;
    while (!body.empty()) {
      if (msg_left_ == 0 && msg_header_have_ < 4) {
        msg_header_[msg_header_have_++] = static_cast<std::uint8_t>(body.front());
        body.remove_prefix(1);
        if (msg_header_have_ == 4) {
          // Example: header bytes 0x0b 0x00 0x12 0x34 announce a 4660-byte message.
          msg_left_ = static_cast<std::uint64_t>(msg_header_[1]) << 16 | static_cast<std::uint64_t>(msg_header_[2]) << 8 |
                      msg_header_[3];
          // A zero-length message has no body, so the next byte starts a new header.
          if (msg_left_ == 0) msg_header_have_ = 0;
        }
        continue;
      }
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(msg_left_, body.size()));
      body.remove_prefix(take);
      msg_left_ -= take;
      if (msg_left_ == 0) msg_header_have_ = 0;
    }
  }
}

std::uint64_t TlsHandshakeObserver::missing() const noexcept {
  std::uint64_t record = 0;
  if (state_ == State::RecordBody) record = record_left_;
  else if (state_ == State::RecordHeader && header_have_ > 0) record = 5 - header_have_;
  return std::max(record, msg_left_);
}

}  // namespace net

#pragma once
// Watches the server's side of a TLS handshake as it arrives, to know how
// many bytes the current handshake message still lacks. Handshake messages
// may span many records, and a provider may only report the missing part of
// the current record; this tells the size the message announced.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace net {

class TlsHandshakeObserver {
 public:
  // Takes the next bytes the server sent, in order.
  void feed(std::string_view bytes) noexcept;
  // Bytes still missing to complete the current record or handshake
  // message, whichever is larger; 0 when nothing is known to be missing.
  std::uint64_t missing() const noexcept;

 private:
  enum class State : std::uint8_t { RecordHeader, RecordBody, Stopped };
  State state_ = State::RecordHeader;
  std::uint8_t header_[5]{};
  std::size_t header_have_ = 0;
  std::uint8_t content_type_ = 0;
  std::size_t record_left_ = 0;
  // Handshake message framing across records.
  std::uint8_t msg_header_[4]{};
  std::size_t msg_header_have_ = 0;
  std::uint64_t msg_left_ = 0;
};

}  // namespace net

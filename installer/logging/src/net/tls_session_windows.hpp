#pragma once
// A TLS client session on the system's Secure Channel provider, without I/O:
// the owner moves bytes between the socket and the session.
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
#include <sspi.h>
#include <schannel.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "installer/logging/src/net/tls_observer.hpp"

namespace net {

// An incomplete TLS message that still lacks this many bytes or more is
// refused rather than waited for.
inline constexpr std::size_t kTlsMessageLimit = 1048576;
inline constexpr std::string_view kTlsMessageTooLarge =
    "refusing an oversized TLS message: 1048576 or more bytes still missing";

// The provider calls a session makes, so that tests can script the
// provider's answers; system_sspi() holds the real ones.
struct SspiCalls {
  decltype(&InitializeSecurityContextW) initialize_context;
  decltype(&QueryContextAttributesW) query_context_attributes;
  decltype(&DeleteSecurityContext) delete_context;
  decltype(&FreeContextBuffer) free_context_buffer;
  decltype(&EncryptMessage) encrypt_message;
  decltype(&DecryptMessage) decrypt_message;
};
const SspiCalls& system_sspi() noexcept;

// The client credentials shared by every session of one HTTPS client:
// TLS 1.0 to 1.2, strong cryptography only, no client certificate, and the
// server's certificate checked by the session itself.
class TlsCredentials {
 public:
  // Error: the text of the failure.
  static std::variant<std::shared_ptr<TlsCredentials>, std::string> acquire();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;
  ~TlsCredentials();
  CredHandle* handle() noexcept { return &handle_; }

 private:
  TlsCredentials() = default;
  CredHandle handle_{};
};

class TlsSession {
 public:
  enum class Status {
    Done,       // handshake complete, or decrypted data was appended
    NeedInput,  // receive at least `needed` more bytes, append them to input(), call again
    Closed,     // the peer ended the session
    Failed,     // `error` holds the text
  };
  struct Result {
    Status status = Status::Done;
    std::size_t needed = 0;
    std::string error;
  };

  // server_name: sent as SNI and matched against the certificate.
  TlsSession(std::shared_ptr<TlsCredentials> credentials, std::wstring server_name,
             const SspiCalls& sspi = system_sspi());
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession();

  // Takes bytes received from the server.
  void receive(std::string_view bytes);
  // Received bytes not yet used by the session.
  const std::string& input() const noexcept { return in_; }

  // Drives the handshake; bytes to send are appended to `out` (send them
  // whatever the result). Done means the handshake completed and the server
  // certificate was verified.
  Result handshake(std::string& out);

  // Encrypts `plain` into TLS records appended to `out`.
  Result encrypt(std::string_view plain, std::string& out);

  // Decrypts from input(), appending plaintext to `plain` (Done: at least one byte).
  Result decrypt(std::string& plain);

 private:
  Result verify_certificate();
  Result incomplete(const SecBuffer* buffers, std::size_t count) const;

  const SspiCalls& sspi_;
  std::shared_ptr<TlsCredentials> credentials_;
  std::wstring server_name_;
  CtxtHandle context_{};
  bool have_context_ = false;
  // Set once the server asked for a client certificate: from then on the
  // provider must not look for one.
  bool certificate_requested_ = false;
  bool established_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string in_;
  TlsHandshakeObserver observer_;
};

}  // namespace net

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
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/handle.hpp"
#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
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

// A credentials handle of the provider. Any value may be a handle, so the
// provider's own "no handle" marker (SecInvalidateHandle) says that none is held.
struct SspiCredentialsTraits {
  using type = CredHandle;
  static constexpr type invalid() noexcept { return {~ULONG_PTR{0}, ~ULONG_PTR{0}}; }
  static bool is_valid(type h) noexcept { return h.dwLower != ~ULONG_PTR{0} && h.dwUpper != ~ULONG_PTR{0}; }
  static void close(type h) noexcept { ::FreeCredentialsHandle(&h); }
};
using SspiCredentials = base::UniqueAny<SspiCredentialsTraits>;

// A security context, deleted through the calls that made it.
struct SspiContext {
  CtxtHandle handle{};
  const SspiCalls* calls = nullptr;  // none: nothing held
};
struct SspiContextTraits {
  using type = SspiContext;
  static constexpr type invalid() noexcept { return {}; }
  static bool is_valid(const type& c) noexcept { return c.calls != nullptr; }
  static void close(type c) noexcept { c.calls->delete_context(&c.handle); }
};
using SspiContextOwner = base::UniqueAny<SspiContextTraits>;

// Why a TLS step failed.
struct TlsError {
  enum class Kind : std::uint8_t {
    Provider,         // the provider or the certificate check refused, with `code`
    MessageTooLarge,  // see kTlsMessageLimit
  };
  Kind kind = Kind::Provider;
  base::OsError code;  // Provider only: a SECURITY_STATUS, HRESULT or system error code
  friend bool operator==(const TlsError&, const TlsError&) = default;
};

// The code's system message and number; kTlsMessageTooLarge.
std::string to_log_text(const TlsError& error);

// The client credentials shared by every session of one HTTPS client:
// TLS 1.0 to 1.2, strong cryptography only, no client certificate, and the
// server's certificate checked by the session itself.
class TlsCredentials {
 public:
  static base::Result<std::shared_ptr<TlsCredentials>, TlsError> acquire();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;
  CredHandle handle() const noexcept { return handle_.get(); }

 private:
  TlsCredentials() = default;
  SspiCredentials handle_;
};

class TlsSession {
 public:
  enum class Status {
    Done,       // handshake complete, or decrypted data was appended
    NeedInput,  // receive at least `needed` more bytes, append them to input(), call again
    Closed,     // the peer ended the session
  };
  struct Progress {
    Status status = Status::Done;
    std::size_t needed = 0;
  };
  using Outcome = base::Result<Progress, TlsError>;

  // server_name: sent as SNI and matched against the certificate.
  TlsSession(std::shared_ptr<TlsCredentials> credentials, std::wstring server_name,
             const SspiCalls& sspi = system_sspi());
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Takes bytes received from the server.
  void receive(std::string_view bytes);
  // Received bytes not yet used by the session.
  const std::string& input() const noexcept { return in_; }

  // Drives the handshake; bytes to send are appended to `out` (send them
  // whatever the result). Done means the handshake completed and the server
  // certificate was verified.
  Outcome handshake(std::string& out);

  // Encrypts `plain` into TLS records appended to `out`.
  Outcome encrypt(std::string_view plain, std::string& out);

  // Decrypts from input(), appending plaintext to `plain` (Done: at least one byte).
  Outcome decrypt(std::string& plain);

 private:
  Outcome verify_certificate();
  Outcome incomplete(const SecBuffer* buffers, std::size_t count) const;
  CtxtHandle context_handle() const noexcept { return context_.get().handle; }

  const SspiCalls& sspi_;
  std::shared_ptr<TlsCredentials> credentials_;
  std::wstring server_name_;
  // After credentials_: the context goes before the credentials it was made with.
  SspiContextOwner context_;
  // Set once the server asked for a client certificate: from then on the
  // provider must not look for one.
  bool certificate_requested_ = false;
  bool established_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string in_;
  TlsHandshakeObserver observer_;
};

}  // namespace net

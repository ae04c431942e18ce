/*
 * Drives a client TLS connection through the Windows security provider. TlsCredentials::acquire
 * gets an outbound credential with provider-side validation turned off. TlsSession::handshake
 * feeds the bytes buffered by receive to the provider until it reports completion;
 * verify_certificate then checks the server's chain and name. After that, encrypt cuts plain text
 * into records no longer than the provider's maximum, and decrypt consumes whole records from the
 * same input buffer. Provider calls go through an SspiCalls table, and failures become a TlsError
 * holding a code or the too-large kind.
 */
#include "installer/logging/src/net/tls_session_windows.hpp"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>

namespace net {

namespace {

// Manual validation is paired with verify_certificate. ALLOCATE_MEMORY makes the provider allocate
// output tokens, which SspiBufferOwner frees.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

// A buffer the provider allocated, freed through the calls that handed it out.
struct SspiBuffer {
  void* data = nullptr;
  const SspiCalls* calls = nullptr;
};
struct SspiBufferTraits {
  using type = SspiBuffer;
  static constexpr type invalid() noexcept { return {}; }
  // A null pointer means no buffer, so close is never reached for it.
  static bool is_valid(const type& b) noexcept { return b.data != nullptr; }
  static void close(type b) noexcept { b.calls->free_context_buffer(b.data); }
};
using SspiBufferOwner = base::UniqueAny<SspiBufferTraits>;

struct CertContextTraits {
  using type = const CERT_CONTEXT*;
  static constexpr type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { ::CertFreeCertificateContext(p); }
};
using UniqueCertContext = base::UniqueAny<CertContextTraits>;

struct CertChainTraits {
  using type = const CERT_CHAIN_CONTEXT*;
  static constexpr type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { ::CertFreeCertificateChain(p); }
};
using UniqueCertChain = base::UniqueAny<CertChainTraits>;

// Wraps a provider or system code as a Provider-kind TlsError.
base::Unexpected<TlsError> refused(std::int32_t code) {
  return base::unexpected(TlsError{TlsError::Kind::Provider, base::OsError{code}});
}

base::Unexpected<TlsError> too_large() { return base::unexpected(TlsError{TlsError::Kind::MessageTooLarge, {}}); }

// The error a chain's trust status stands for, for the errors that the
// policy check may let through.
HRESULT trust_status_error(DWORD status) {
  // Checked in this order, so a chain that is both expired and untrusted reports expiry. A status
  // with none of these bits falls back to CERT_E_CHAINING.
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (status & CERT_TRUST_IS_REVOKED) return CRYPT_E_REVOKED;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  return CERT_E_CHAINING;
}

}  // namespace

const SspiCalls& system_sspi() noexcept {
  // Built once, on first use; a session can be given another table through its constructor.
  static const SspiCalls calls{InitializeSecurityContextW, QueryContextAttributesW, DeleteSecurityContext,
                               FreeContextBuffer,          EncryptMessage,          DecryptMessage};
  return calls;
}

std::string to_log_text(const TlsError& error) {
  if (error.kind == TlsError::Kind::MessageTooLarge) return std::string(kTlsMessageTooLarge);
  return base::os_error_text(error.code);
}

base::Result<std::shared_ptr<TlsCredentials>, TlsError> TlsCredentials::acquire() {
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // Only the TLS 1.0, 1.1 and 1.2 client protocols are enabled.
  cred.grbitEnabledProtocols = SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
  // The certificate check is left to verify_certificate, and no default client certificate is
  // offered.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  wchar_t package[] = UNISP_NAME_W;
  TimeStamp expiry{};
  CredHandle handle = SspiCredentialsTraits::invalid();
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                                     nullptr, nullptr, &handle, &expiry);
  if (status != SEC_E_OK) return refused(status);
  std::shared_ptr<TlsCredentials> out(new TlsCredentials());
  // Ownership starts only once acquisition has succeeded.
  out->handle_.reset(handle);
  return out;
}

TlsSession::TlsSession(std::shared_ptr<TlsCredentials> credentials, std::wstring server_name,
                       const SspiCalls& sspi)
    : sspi_(sspi), credentials_(std::move(credentials)), server_name_(std::move(server_name)) {}

// Example: a missing count of 0 still asks for 1 byte, so the caller always reads more. A count at
// or above kTlsMessageLimit ends in MessageTooLarge.
TlsSession::Outcome TlsSession::incomplete(const SecBuffer* buffers, std::size_t count) const {
  // The provider may mark more than one buffer as missing and retype the
  // others; the first count is the one that counts.
  std::size_t missing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (buffers[i].BufferType == SECBUFFER_MISSING) {
      missing = buffers[i].cbBuffer;
      break;
    }
  }
  if (missing >= kTlsMessageLimit) return too_large();
  return Progress{Status::NeedInput, std::max<std::size_t>(missing, 1)};
}

void TlsSession::receive(std::string_view bytes) {
  in_.append(bytes);
  // Only handshake bytes are observed; once established, the stream carries application records.
  if (!established_) observer_.feed(bytes);
}

TlsSession::Outcome TlsSession::handshake(std::string& out) {
  // The cap bounds provider exchanges that never settle; running out returns SEC_E_INTERNAL_ERROR.
  for (int round = 0; round < 64; ++round) {
    // The provider may only count the missing part of the current record,
    // while the message it belongs to announced far more.
    if (observer_.missing() >= kTlsMessageLimit) return too_large();
    const bool have_context = context_.valid();
    // After the first call, a call with no input cannot progress, so at least one byte is
    // requested.
    if (have_context && in_.empty()) return Progress{Status::NeedInput, 1};

    SecBuffer in_buffers[2];
    // The first call passes no input and creates the context. Later calls pass all buffered input
    // as one token, and the provider reports unused bytes in the second, empty buffer.
    in_buffers[0] = {static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()};
    in_buffers[1] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer out_buffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out_buffers};
    ULONG attributes = 0;
    // After a certificate request, this flag has the provider use only the given credential, which
    // carries no client certificate.
    const ULONG flags = kContextFlags | (certificate_requested_ ? ISC_REQ_USE_SUPPLIED_CREDS : 0);
    CredHandle credentials = credentials_->handle();
    CtxtHandle context = context_handle();
    CtxtHandle new_context{};
    SECURITY_STATUS status = sspi_.initialize_context(
        &credentials, have_context ? &context : nullptr, server_name_.data(), flags, 0, 0,
        have_context ? &in_desc : nullptr, 0, have_context ? nullptr : &new_context, &out_desc, &attributes,
        nullptr);
    // Only the first call creates the context, and only on these two statuses; on any other the
    // new handle is not kept.
    if (!have_context && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
      context_.reset(SspiContext{new_context, &sspi_});

    // Owning the token at once frees it on every path below, early returns included.
    const SspiBufferOwner token(SspiBuffer{out_buffers[0].pvBuffer, &sspi_});
    // Output is appended before any status check, so whatever the provider produced reaches the
    // caller regardless of status.
    if (out_buffers[0].cbBuffer != 0 && out_buffers[0].pvBuffer != nullptr)
      out.append(static_cast<const char*>(out_buffers[0].pvBuffer), out_buffers[0].cbBuffer);

    // The input is kept whole; the caller appends more and calls again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return incomplete(in_buffers, 2);

    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asked for a client certificate and the provider used none
      // of the input: the same input again, with no certificate, goes on.
      if (certificate_requested_) return refused(status);
      // The flag lets this happen once; a second request is refused.
      certificate_requested_ = true;
      continue;
    }

    // Whatever the call did not use is left at the end of the input.
    if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0 &&
        in_buffers[1].cbBuffer <= in_.size()) {
      // Example: with 300 bytes buffered and 40 extra, the last 40 bytes remain.
      in_.erase(0, in_.size() - in_buffers[1].cbBuffer);
    } else if (context_) {
      // With no extra reported, the call used all of the input.
      in_.clear();
    }

    if (status == SEC_I_CONTINUE_NEEDED) continue;  // with empty input this asks for more
    if (status == SEC_E_OK) {
      established_ = true;
      CtxtHandle established = context_handle();
      // The stream sizes fix the header, trailer and maximum message length that encrypt uses.
      status = sspi_.query_context_attributes(&established, SECPKG_ATTR_STREAM_SIZES, &sizes_);
      if (status != SEC_E_OK) return refused(status);
      return verify_certificate();
    }
    return refused(status);
  }
  return refused(SEC_E_INTERNAL_ERROR);
}

TlsSession::Outcome TlsSession::verify_certificate() {
  CtxtHandle context = context_handle();
  UniqueCertContext cert;
  // put lets the query store the context directly into the owner that frees it.
  SECURITY_STATUS status = sspi_.query_context_attributes(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, cert.put());
  if (status != SEC_E_OK) return refused(status);
  if (!cert) return refused(SEC_E_CERT_UNKNOWN);

  // With USAGE_MATCH_TYPE_OR, any one of these usages satisfies the chain build.
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                    const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(std::size(usages));
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  UniqueCertChain chain;
  // The certificate's own store is searched for the intermediates.
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &chain_para, 0, nullptr,
                               chain.put())) {
    return refused(base::last_os_error().code);
  }

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  // The policy matches the certificate against the host name the session was opened with.
  ssl_para.pwszServerName = server_name_.data();
  CERT_CHAIN_POLICY_PARA policy_para{};
  policy_para.cbSize = sizeof policy_para;
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS policy_status{};
  policy_status.cbSize = sizeof policy_status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &policy_status))
    return refused(base::last_os_error().code);
  // A policy failure such as a name mismatch arrives here, not as a failed call.
  if (policy_status.dwError != 0) return refused(static_cast<std::int32_t>(policy_status.dwError));

  // Some providers pass the policy for a chain that does not end in a
  // trusted root; the chain's own status says so.
  DWORD trust = chain->TrustStatus.dwErrorStatus &
                ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  // Revocation-unknown and offline bits are masked off above, so an unreachable revocation check
  // alone does not fail here.
  if (trust != CERT_TRUST_NO_ERROR) return refused(trust_status_error(trust));
  return Progress{Status::Done, 0};
}

TlsSession::Outcome TlsSession::encrypt(std::string_view plain, std::string& out) {
  // Encryption and decryption are refused until handshake has set established_ and sizes_.
  if (!established_) return refused(SEC_E_INVALID_HANDLE);
  CtxtHandle context = context_handle();
  std::string record;
  while (!plain.empty()) {
    // Example: with a 16384-byte maximum, 40000 bytes go out as records of 16384, 16384 and 7232.
    std::size_t n = std::min<std::size_t>(plain.size(), sizes_.cbMaximumMessage);
    // Header, data and trailer sit back to back in one buffer, with the data copied into the
    // middle, because the provider encrypts in place.
    record.assign(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
    std::memcpy(record.data() + sizes_.cbHeader, plain.data(), n);
    SecBuffer buffers[4];
    buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader};
    buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = sspi_.encrypt_message(&context, 0, &desc, 0);
    if (status != SEC_E_OK) return refused(status);
    // Only what the provider wrote: the trailer is often shorter than announced.
    for (int i = 0; i < 3; ++i) out.append(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
    plain.remove_prefix(n);
  }
  return Progress{Status::Done, 0};
}

TlsSession::Outcome TlsSession::decrypt(std::string& plain) {
  if (!established_) return refused(SEC_E_INVALID_HANDLE);
  CtxtHandle context = context_handle();
  while (true) {
    // With fewer than a record header's bytes the provider may read past the buffer.
    if (in_.size() < 5) return Progress{Status::NeedInput, 5 - in_.size()};
    SecBuffer buffers[4];
    // All buffered input goes in as one data buffer. The provider decrypts in place and retypes
    // the four buffers to mark the plain data and any extra bytes.
    buffers[0] = {static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()};
    for (int i = 1; i < 4; ++i) buffers[i] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = sspi_.decrypt_message(&context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return incomplete(buffers, 4);
    // The peer has ended the session.
    if (status == SEC_I_CONTEXT_EXPIRED) return Progress{Status::Closed, 0};
    if (status != SEC_E_OK) return refused(status);

    std::size_t produced = 0;
    std::size_t extra = 0;
    for (auto& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        produced += b.cbBuffer;
      } else if (b.BufferType == SECBUFFER_EXTRA && extra == 0) {
        extra = std::min<std::size_t>(b.cbBuffer, in_.size());
      }
    }
    // Example: with 500 bytes in and 120 extra, the last 120 bytes start the next record. The
    // plain text was copied out before this erase, because the data buffers point into in_.
    in_.erase(0, in_.size() - extra);
    // An empty record (a close_notify under some providers) yields nothing;
    // the end of the stream follows it.
    if (produced > 0) return Progress{Status::Done, 0};
  }
}

}  // namespace net

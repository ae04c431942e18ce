#include "installer/logging/src/net/tls_session_windows.hpp"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>

#include "installer/logging/src/net/runtime.hpp"

namespace net {

namespace {

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

std::string status_text(SECURITY_STATUS status) { return os_error_text(static_cast<int>(status)); }

struct ContextBufferFree {
  const SspiCalls* sspi;
  void operator()(void* p) const noexcept {
    if (p) sspi->free_context_buffer(p);
  }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferFree>;

struct CertContextFree {
  void operator()(const CERT_CONTEXT* p) const noexcept {
    if (p) CertFreeCertificateContext(p);
  }
};
struct ChainContextFree {
  void operator()(const CERT_CHAIN_CONTEXT* p) const noexcept {
    if (p) CertFreeCertificateChain(p);
  }
};

// The error a chain's trust status stands for, for the errors that the
// policy check may let through.
HRESULT trust_status_error(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (status & CERT_TRUST_IS_REVOKED) return CRYPT_E_REVOKED;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  return CERT_E_CHAINING;
}

}  // namespace

const SspiCalls& system_sspi() noexcept {
  static const SspiCalls calls{InitializeSecurityContextW, QueryContextAttributesW, DeleteSecurityContext,
                               FreeContextBuffer,          EncryptMessage,          DecryptMessage};
  return calls;
}

std::variant<std::shared_ptr<TlsCredentials>, std::string> TlsCredentials::acquire() {
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  std::shared_ptr<TlsCredentials> out(new TlsCredentials());
  wchar_t package[] = UNISP_NAME_W;
  TimeStamp expiry{};
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                                     nullptr, nullptr, &out->handle_, &expiry);
  if (status != SEC_E_OK) {
    out->handle_ = CredHandle{};
    return status_text(status);
  }
  return out;
}

TlsCredentials::~TlsCredentials() {
  if (handle_.dwLower != 0 || handle_.dwUpper != 0) FreeCredentialsHandle(&handle_);
}

TlsSession::TlsSession(std::shared_ptr<TlsCredentials> credentials, std::wstring server_name,
                       const SspiCalls& sspi)
    : sspi_(sspi), credentials_(std::move(credentials)), server_name_(std::move(server_name)) {}

TlsSession::~TlsSession() {
  if (have_context_) sspi_.delete_context(&context_);
}

TlsSession::Result TlsSession::incomplete(const SecBuffer* buffers, std::size_t count) const {
  // The provider may mark more than one buffer as missing and retype the
  // others; the first count is the one that counts.
  std::size_t missing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (buffers[i].BufferType == SECBUFFER_MISSING) {
      missing = buffers[i].cbBuffer;
      break;
    }
  }
  if (missing >= kTlsMessageLimit) return {Status::Failed, 0, std::string(kTlsMessageTooLarge)};
  return {Status::NeedInput, std::max<std::size_t>(missing, 1), {}};
}

void TlsSession::receive(std::string_view bytes) {
  in_.append(bytes);
  if (!established_) observer_.feed(bytes);
}

TlsSession::Result TlsSession::handshake(std::string& out) {
  for (int round = 0; round < 64; ++round) {
    // The provider may only count the missing part of the current record,
    // while the message it belongs to announced far more.
    if (observer_.missing() >= kTlsMessageLimit) return {Status::Failed, 0, std::string(kTlsMessageTooLarge)};
    if (have_context_ && in_.empty()) return {Status::NeedInput, 1, {}};

    SecBuffer in_buffers[2];
    in_buffers[0] = {static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()};
    in_buffers[1] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer out_buffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out_buffers};
    ULONG attributes = 0;
    const ULONG flags = kContextFlags | (certificate_requested_ ? ISC_REQ_USE_SUPPLIED_CREDS : 0);
    SECURITY_STATUS status = sspi_.initialize_context(
        credentials_->handle(), have_context_ ? &context_ : nullptr, server_name_.data(), flags, 0, 0,
        have_context_ ? &in_desc : nullptr, 0, have_context_ ? nullptr : &context_, &out_desc, &attributes,
        nullptr);
    if (!have_context_ && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) have_context_ = true;

    ContextBuffer token(out_buffers[0].pvBuffer, ContextBufferFree{&sspi_});
    if (out_buffers[0].cbBuffer != 0 && out_buffers[0].pvBuffer != nullptr)
      out.append(static_cast<const char*>(out_buffers[0].pvBuffer), out_buffers[0].cbBuffer);

    if (status == SEC_E_INCOMPLETE_MESSAGE) return incomplete(in_buffers, 2);

    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asked for a client certificate and the provider used none
      // of the input: the same input again, with no certificate, goes on.
      if (certificate_requested_) return {Status::Failed, 0, status_text(status)};
      certificate_requested_ = true;
      continue;
    }

    // Whatever the call did not use is left at the end of the input.
    if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0 &&
        in_buffers[1].cbBuffer <= in_.size()) {
      in_.erase(0, in_.size() - in_buffers[1].cbBuffer);
    } else if (have_context_) {
      in_.clear();
    }

    if (status == SEC_I_CONTINUE_NEEDED) continue;  // with empty input this asks for more
    if (status == SEC_E_OK) {
      established_ = true;
      status = sspi_.query_context_attributes(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
      if (status != SEC_E_OK) return {Status::Failed, 0, status_text(status)};
      return verify_certificate();
    }
    return {Status::Failed, 0, status_text(status)};
  }
  return {Status::Failed, 0, status_text(SEC_E_INTERNAL_ERROR)};
}

TlsSession::Result TlsSession::verify_certificate() {
  const CERT_CONTEXT* raw_cert = nullptr;
  SECURITY_STATUS status = sspi_.query_context_attributes(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw_cert);
  std::unique_ptr<const CERT_CONTEXT, CertContextFree> cert(raw_cert);
  if (status != SEC_E_OK || !cert) return {Status::Failed, 0, status_text(status != SEC_E_OK ? status : SEC_E_CERT_UNKNOWN)};

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                    const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(std::size(usages));
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &chain_para, 0, nullptr,
                               &raw_chain)) {
    return {Status::Failed, 0, os_error_text(static_cast<int>(GetLastError()))};
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainContextFree> chain(raw_chain);

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  ssl_para.pwszServerName = server_name_.data();
  CERT_CHAIN_POLICY_PARA policy_para{};
  policy_para.cbSize = sizeof policy_para;
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS policy_status{};
  policy_status.cbSize = sizeof policy_status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &policy_status))
    return {Status::Failed, 0, os_error_text(static_cast<int>(GetLastError()))};
  if (policy_status.dwError != 0) return {Status::Failed, 0, os_error_text(static_cast<int>(policy_status.dwError))};

  // Some providers pass the policy for a chain that does not end in a
  // trusted root; the chain's own status says so.
  DWORD trust = chain->TrustStatus.dwErrorStatus &
                ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (trust != CERT_TRUST_NO_ERROR)
    return {Status::Failed, 0, os_error_text(static_cast<int>(trust_status_error(trust)))};
  return {Status::Done, 0, {}};
}

TlsSession::Result TlsSession::encrypt(std::string_view plain, std::string& out) {
  if (!established_) return {Status::Failed, 0, status_text(SEC_E_INVALID_HANDLE)};
  std::string record;
  while (!plain.empty()) {
    std::size_t n = std::min<std::size_t>(plain.size(), sizes_.cbMaximumMessage);
    record.assign(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
    std::memcpy(record.data() + sizes_.cbHeader, plain.data(), n);
    SecBuffer buffers[4];
    buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader};
    buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = sspi_.encrypt_message(&context_, 0, &desc, 0);
    if (status != SEC_E_OK) return {Status::Failed, 0, status_text(status)};
    // Only what the provider wrote: the trailer is often shorter than announced.
    for (int i = 0; i < 3; ++i) out.append(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
    plain.remove_prefix(n);
  }
  return {Status::Done, 0, {}};
}

TlsSession::Result TlsSession::decrypt(std::string& plain) {
  if (!established_) return {Status::Failed, 0, status_text(SEC_E_INVALID_HANDLE)};
  while (true) {
    // With fewer than a record header's bytes the provider may read past the buffer.
    if (in_.size() < 5) return {Status::NeedInput, 5 - in_.size(), {}};
    SecBuffer buffers[4];
    buffers[0] = {static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()};
    for (int i = 1; i < 4; ++i) buffers[i] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = sspi_.decrypt_message(&context_, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return incomplete(buffers, 4);
    if (status == SEC_I_CONTEXT_EXPIRED) return {Status::Closed, 0, {}};
    if (status != SEC_E_OK) return {Status::Failed, 0, status_text(status)};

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
    in_.erase(0, in_.size() - extra);
    // An empty record (a close_notify under some providers) yields nothing;
    // the end of the stream follows it.
    if (produced > 0) return {Status::Done, 0, {}};
  }
}

}  // namespace net

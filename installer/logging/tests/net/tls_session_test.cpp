// The TLS session's handshake loop against scripted provider answers, for
// the answers that Wine's provider never gives. Credentials are real.
#include "installer/logging/src/net/tls_session_windows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/src/os_error.hpp"

namespace {

using net::TlsSession;

// One answer of InitializeSecurityContextW.
struct Answer {
  SECURITY_STATUS status;
  std::string token;        // handed out to be sent
  unsigned long extra = 0;  // input left unused, reported as SECBUFFER_EXTRA
};

// What the session passed to InitializeSecurityContextW.
struct Call {
  bool with_context = false;
  unsigned long flags = 0;
  std::string input;
};

// Shared by the test and the scripted provider functions: the answers to give in turn, the calls
// seen, and counts that let the test check that every handed-out token was freed and the context
// deleted.
struct Script {
  std::vector<Answer> answers;
  std::vector<Call> calls;
  int tokens_out = 0;
  int tokens_freed = 0;
  int contexts_deleted = 0;
};

// Set by each case before its session is made and cleared afterwards; the scripted functions
// dereference it, so it must be set while a session exists.
Script* script = nullptr;  // the running test's

SECURITY_STATUS SEC_ENTRY scripted_initialize(PCredHandle, PCtxtHandle context, SEC_WCHAR*, unsigned long flags,
                                              unsigned long, unsigned long, PSecBufferDesc input, unsigned long,
                                              PCtxtHandle new_context, PSecBufferDesc output,
                                              unsigned long* attributes, PTimeStamp) {
  // with_context records whether the session passed an existing context, which only the first call
  // must not do.
  Call call{context != nullptr, flags, {}};
  // Only the first input buffer is copied; the test expects it to hold the bytes the session
  // received.
  if (input) call.input.assign(static_cast<const char*>(input->pBuffers[0].pvBuffer), input->pBuffers[0].cbBuffer);
  script->calls.push_back(call);
  *attributes = 0;
  // Calls beyond the script get an internal error, so an unexpected extra round fails the case
  // instead of reading past the answers.
  if (script->calls.size() > script->answers.size()) return SEC_E_INTERNAL_ERROR;
  const Answer& a = script->answers[script->calls.size() - 1];
  // Any non-zero handle marks a created context; scripted_delete counts its deletion.
  if (new_context) *new_context = CtxtHandle{1, 1};
  // Tokens are allocated with new[] so that scripted_free, through which the session releases
  // them, can delete[] and count them.
  if (!a.token.empty()) {
    char* token = new char[a.token.size()];
    a.token.copy(token, a.token.size());
    output->pBuffers[0].pvBuffer = token;
    output->pBuffers[0].cbBuffer = static_cast<unsigned long>(a.token.size());
    ++script->tokens_out;
  }
  // The second input buffer tells the session how many trailing input bytes went unused, typed
  // SECBUFFER_EXTRA when the count is non-zero.
  if (input) {
    input->pBuffers[1].BufferType = a.extra ? SECBUFFER_EXTRA : SECBUFFER_EMPTY;
    input->pBuffers[1].cbBuffer = a.extra;
  }
  return a.status;
}

SECURITY_STATUS SEC_ENTRY scripted_query(PCtxtHandle, unsigned long, void*) { return SEC_E_UNSUPPORTED_FUNCTION; }

SECURITY_STATUS SEC_ENTRY scripted_delete(PCtxtHandle) {
  ++script->contexts_deleted;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY scripted_free(void* buffer) {
  delete[] static_cast<char*>(buffer);
  ++script->tokens_freed;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY scripted_encrypt(PCtxtHandle, unsigned long, PSecBufferDesc, unsigned long) {
  return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS SEC_ENTRY scripted_decrypt(PCtxtHandle, PSecBufferDesc, unsigned long, unsigned long*) {
  return SEC_E_UNSUPPORTED_FUNCTION;
}

// Provider table given to TlsSession in place of the system functions; query, encrypt and decrypt
// always fail with SEC_E_UNSUPPORTED_FUNCTION.
const net::SspiCalls kScripted{scripted_initialize, scripted_query,   scripted_delete,
                               scripted_free,       scripted_encrypt, scripted_decrypt};

// A server flight in one record: a CertificateRequest and the ServerHelloDone.
const std::string kServerFlight("\x16\x03\x03\x00\x0c"
                                "\x0d\x00\x00\x04\x01\x01\x00\x00"
                                "\x0e\x00\x00\x00",
                                17);

struct CertificateCase {
  const char* name;
  std::vector<Answer> after_hello;          // answers once the server flight is in
  std::optional<TlsSession::Status> status;  // of the handshake step that takes the flight; none: it fails
  std::string sent;                 // what that step hands out
  std::vector<std::string> inputs;  // what each call after the hello saw
  // input_left holds the bytes the session still keeps after that step, as read back through
  // session.input().
  std::string input_left;
};

// In every case the provider first answers the server flight with SEC_I_INCOMPLETE_CREDENTIALS,
// and the session must call again on the same input with ISC_REQ_USE_SUPPLIED_CREDS set. In the
// second case that retry leaves 4 bytes as extra. The session passes those 4 to a third call,
// whose SEC_E_INCOMPLETE_MESSAGE keeps them as input. In the third case a repeated request ends
// the step with that status as an OS error, and the whole flight stays unconsumed.
TEST(TlsSession, ARequestForAClientCertificateIsAnsweredWithoutOne) {
  const unsigned long kUseSupplied = ISC_REQ_USE_SUPPLIED_CREDS;
  const CertificateCase cases[] = {
      {"the same input again",
       {{SEC_I_INCOMPLETE_CREDENTIALS, ""}, {SEC_I_CONTINUE_NEEDED, "client flight"}},
       TlsSession::Status::NeedInput,
       "client flight",
       {kServerFlight, kServerFlight},
       ""},
      {"the next record already there stays",
       {{SEC_I_INCOMPLETE_CREDENTIALS, ""},
        {SEC_I_CONTINUE_NEEDED, "client flight", 4},
        {SEC_E_INCOMPLETE_MESSAGE, ""}},
       TlsSession::Status::NeedInput,
       "client flight",
       {kServerFlight, kServerFlight, kServerFlight.substr(kServerFlight.size() - 4)},
       kServerFlight.substr(kServerFlight.size() - 4)},
      {"asked again",
       {{SEC_I_INCOMPLETE_CREDENTIALS, ""}, {SEC_I_INCOMPLETE_CREDENTIALS, ""}},
       std::nullopt,
       "",
       {kServerFlight, kServerFlight},
       kServerFlight},
  };
  // Real credentials, acquired once for all cases; only the provider calls are scripted.
  auto credentials = net::TlsCredentials::acquire();
  ASSERT_TRUE(credentials) << to_log_text(credentials.error());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    script = &s;
    // Every case starts with the client hello answer, so the answers for the server flight begin
    // with the second call.
    s.answers = {{SEC_I_CONTINUE_NEEDED, "client hello"}};
    s.answers.insert(s.answers.end(), c.after_hello.begin(), c.after_hello.end());
    {
      TlsSession session(*credentials, L"localhost", kScripted);
      std::string out;
      auto hello = session.handshake(out);
      ASSERT_TRUE(hello) << to_log_text(hello.error());
      EXPECT_EQ(hello->status, TlsSession::Status::NeedInput);
      EXPECT_EQ(out, "client hello");

      session.receive(kServerFlight);
      out.clear();
      auto r = session.handshake(out);
      // Compares the step's status, or none when it failed, and prints the error text on a
      // mismatch.
      EXPECT_EQ(r ? std::optional(r->status) : std::nullopt, c.status) << (r ? "" : to_log_text(r.error()));
      EXPECT_EQ(out, c.sent);
      if (!c.status && !r) {
        EXPECT_EQ(to_log_text(r.error()), base::os_error_text(base::OsError{SEC_I_INCOMPLETE_CREDENTIALS}));
      }
      EXPECT_EQ(session.input(), c.input_left);

      ASSERT_GE(s.calls.size(), 1u);
      EXPECT_FALSE(s.calls[0].with_context);
      // The first call creates the context; each later call must pass it back, and the inputs
      // those calls saw are compared as one list.
      std::vector<std::string> inputs;
      for (std::size_t i = 1; i < s.calls.size(); ++i) {
        EXPECT_TRUE(s.calls[i].with_context);
        inputs.push_back(s.calls[i].input);
      }
      EXPECT_EQ(inputs, c.inputs);
      // Only after the request does the provider hear not to look for a certificate.
      EXPECT_EQ(s.calls[1].flags & kUseSupplied, 0u);
      for (std::size_t i = 2; i < s.calls.size(); ++i) EXPECT_EQ(s.calls[i].flags & kUseSupplied, kUseSupplied);
    }
    // The session was destroyed at the end of the block, so every token it received must have been
    // freed and its single context deleted.
    EXPECT_EQ(s.tokens_freed, s.tokens_out);
    EXPECT_EQ(s.contexts_deleted, 1);
    script = nullptr;
  }
}

}  // namespace

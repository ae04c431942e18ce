/*
 * Builds OS-error and HRESULT texts on Windows from the system message table and from the calling
 * thread's COM error information. system_message asks FormatMessageW for an allocated buffer and,
 * when there is no message, reports the lookup's own error; fmt_os_error and hresult_error_text
 * hand its result to the portable composers. hresult_error_text_with_error_info takes the thread's
 * IErrorInfo and prefers the restricted description, then the plain one, then GetDescription; it
 * uses the system's message only when the thread has no error information. RAII holders free each
 * buffer, BSTR and interface pointer on every return path.
 */
#include <windows.h>
#include <oleauto.h>

#include <memory>

#include "events/src/logging.hpp"
#include "events/src/os_error.hpp"

namespace events {

namespace {

// Frees the buffer that FORMAT_MESSAGE_ALLOCATE_BUFFER made, which has to go back through
// LocalFree.
struct LocalFreer {
  void operator()(wchar_t* p) const noexcept { LocalFree(p); }
};

// Owns one BSTR out-parameter; copies are deleted so it is freed exactly once. view() reads
// SysStringLen characters, so embedded NULs stay, and a null BSTR reads as empty.
struct BstrOwner {
  BSTR s = nullptr;
  BstrOwner() = default;
  BstrOwner(const BstrOwner&) = delete;
  BstrOwner& operator=(const BstrOwner&) = delete;
  ~BstrOwner() { SysFreeString(s); }
  std::u16string_view view() const {
    return s ? std::u16string_view(reinterpret_cast<const char16_t*>(s), SysStringLen(s)) : std::u16string_view();
  }
};

// Owns a COM interface pointer filled through &p and releases it once; copies are deleted so no
// second Release can happen.
template <class I>
struct ComPtr {
  I* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
};

// The restricted error information of the Windows runtime; not in the MinGW headers.
struct RestrictedErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
// Interface identifier passed to QueryInterface to ask the error object for RestrictedErrorInfo.
constexpr GUID kIidRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

// The system's message for a code; none, with the lookup's own error, when it has none.
std::optional<std::u16string> system_message(DWORD code, DWORD& lookup_error) {
  wchar_t* raw = nullptr;
  // With ALLOCATE_BUFFER the buffer argument receives a pointer, hence the cast of &raw;
  // IGNORE_INSERTS keeps inserts literal since no arguments are given.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  // GetLastError is read straight after the call, before anything can overwrite it; 0 means the
  // lookup found a message.
  lookup_error = n == 0 ? GetLastError() : 0;
  // Ownership is taken before the early return so the buffer is freed on both paths.
  std::unique_ptr<wchar_t, LocalFreer> owner(raw);
  if (n == 0 || raw == nullptr) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(raw), n);
}

}  // namespace

std::string fmt_os_error(OsError error) {
  DWORD lookup_error = 0;
  // The signed code is reinterpreted as a DWORD for the lookup, while the signed value goes into
  // the text.
  const auto message = system_message(static_cast<DWORD>(error.code), lookup_error);
  return compose_os_error_text(error.code, message, lookup_error);
}

std::string hresult_error_text(std::int32_t hresult) {
  DWORD lookup_error = 0;
  // The lookup error is dropped here: without a message, compose_hresult_text prints the hex code
  // alone.
  const auto message = system_message(static_cast<DWORD>(hresult), lookup_error);
  return compose_hresult_text(hresult, message ? std::u16string_view(*message) : std::u16string_view());
}

std::string hresult_error_text_with_error_info(std::int32_t hresult) {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo gives S_FALSE and no object when the thread has none; taking an object clears it
  // from the thread, so this must run right after the failing call.
  if (GetErrorInfo(0, &info.p) != S_OK || info.p == nullptr) return hresult_error_text(hresult);

  std::u16string message;
  ComPtr<RestrictedErrorInfo> restricted;
  // Error objects without this interface fail the query and go straight to GetDescription below.
  if (SUCCEEDED(info.p->QueryInterface(kIidRestrictedErrorInfo, reinterpret_cast<void**>(&restricted.p))) &&
      restricted.p) {
    BstrOwner description, restricted_description, sid;
    HRESULT code = 0;
    // The restricted description wins; the plain description is used only when it is empty. The
    // returned code is ignored.
    if (SUCCEEDED(restricted.p->GetErrorDetails(&description.s, &code, &restricted_description.s, &sid.s))) {
      message = restricted_description.view();
      if (message.empty()) message = description.view();
    }
  }
  // Also reached when GetErrorDetails failed or both of its descriptions were empty.
  if (message.empty()) {
    BstrOwner description;
    if (SUCCEEDED(info.p->GetDescription(&description.s))) message = description.view();
  }
  return compose_hresult_text(hresult, message);
}

}  // namespace events

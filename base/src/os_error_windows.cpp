#include <windows.h>
#include <oleauto.h>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"

namespace base {
namespace {

// The restricted error information of the Windows runtime; not in the MinGW headers.
struct RestrictedErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
constexpr GUID kIidRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

std::u16string_view view(const UniqueBstr& s) {
  return s ? std::u16string_view(reinterpret_cast<const char16_t*>(s.get()), SysStringLen(s.get()))
           : std::u16string_view();
}

// The system's message for a code; none, with the lookup's own error, when it has none.
std::optional<std::u16string> system_message(DWORD code, DWORD& lookup_error) {
  UniqueLocalPtr<wchar_t> raw;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(raw.put()), 0, nullptr);
  lookup_error = n == 0 ? GetLastError() : 0;
  if (n == 0 || !raw) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(raw.get()), n);
}

// The message of the calling thread's COM error information, taken (and so
// cleared) here; none when the thread has no such information.
std::optional<std::u16string> take_com_error_message() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::nullopt;

  std::u16string message;
  ComPtr<RestrictedErrorInfo> restricted;
  if (SUCCEEDED(info->QueryInterface(kIidRestrictedErrorInfo, reinterpret_cast<void**>(restricted.put()))) &&
      restricted) {
    UniqueBstr description, restricted_description, sid;
    HRESULT code = 0;
    if (SUCCEEDED(restricted->GetErrorDetails(description.put(), &code, restricted_description.put(), sid.put()))) {
      message = view(restricted_description);
      if (message.empty()) message = view(description);
    }
  }
  if (message.empty()) {
    UniqueBstr description;
    if (SUCCEEDED(info->GetDescription(description.put()))) message = view(description);
  }
  return message;
}

}  // namespace

OsError last_os_error() noexcept { return OsError{static_cast<std::int32_t>(GetLastError())}; }

std::string os_error_text(OsError error) {
  DWORD lookup_error = 0;
  const auto message = system_message(static_cast<DWORD>(error.code), lookup_error);
  return compose_os_error_text(error.code, message, lookup_error);
}

std::string hresult_text(std::int32_t hresult, ComErrorInfo info) {
  if (info == ComErrorInfo::Take) {
    // Information without a message gives the bare code, not the system's message.
    if (const auto message = take_com_error_message()) return compose_hresult_text(hresult, *message);
  }
  DWORD lookup_error = 0;
  const auto message = system_message(static_cast<DWORD>(hresult), lookup_error);
  return compose_hresult_text(hresult, message ? std::u16string_view(*message) : std::u16string_view());
}

}  // namespace base

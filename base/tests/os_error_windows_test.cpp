#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"

namespace base {
namespace {

// Leaves a COM error information object with this description on the thread.
void set_thread_error_info(const wchar_t* description) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put())), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

bool ends_in_space(const std::string& s) {
  return !s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t');
}

TEST(SystemErrorText, KnownCodesUseTheSystemMessage) {
  for (std::int32_t code : {2, 5, 87, 183}) {
    const std::string text = os_error_text(OsError{code});
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(tail)) << text;
    const std::string message = text.substr(0, text.size() - tail.size());
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(ends_in_space(message)) << text;
    EXPECT_FALSE(message.starts_with("OS Error")) << text;
  }
}

TEST(SystemErrorText, CodeWithoutMessageNamesTheLookupError) {
  // The customer bit: no system message exists for it.
  EXPECT_EQ(os_error_text(OsError{0x20001234}),
            "OS Error 536875572 (FormatMessageW() returned error 317) (os error 536875572)");
}

TEST(SystemErrorText, HresultForms) {
  const std::string invalid_arg = hresult_text(static_cast<std::int32_t>(0x80070057));
  ASSERT_TRUE(invalid_arg.ends_with(" (0x80070057)")) << invalid_arg;
  EXPECT_FALSE(ends_in_space(invalid_arg.substr(0, invalid_arg.size() - 13)));
  // Same message as the Win32 code it wraps.
  EXPECT_EQ(hresult_text(hresult_from_win32(87)), invalid_arg);
  // No message at all: the digits alone.
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0xA0FF1234)), "0xA0FF1234");
  // 0 stays 0.
  EXPECT_TRUE(hresult_text(hresult_from_win32(0)).ends_with(" (0x00000000)")) << hresult_text(hresult_from_win32(0));
}

TEST(SystemErrorText, ThreadErrorInfoWinsOnceAndIsTaken) {
  const std::int32_t e_fail = static_cast<std::int32_t>(0x80004005);
  set_thread_error_info(L"Custom failure.\r\n");
  EXPECT_EQ(hresult_text(e_fail, ComErrorInfo::Take), "Custom failure. (0x80004005)");
  // Taken by the first call: now the system's message.
  EXPECT_EQ(hresult_text(e_fail, ComErrorInfo::Take), hresult_text(e_fail));
  // A present but empty description leaves the digits alone.
  set_thread_error_info(L"");
  EXPECT_EQ(hresult_text(e_fail, ComErrorInfo::Take), "0x80004005");
}

}  // namespace
}  // namespace base

/*
 * Tests the text the module gives Win32 error codes and HRESULTs, and the known-folder lookups
 * that report failures with it. System messages are checked for shape rather than wording:
 * trailing whitespace removed, then the code in parentheses. A COM error-information object on the
 * thread replaces the system message once and is consumed by that call. Install directories are
 * resolved from the Program Files (x86) and roaming AppData folders without being created, and an
 * injected lookup checks that errors pass through unchanged.
 */
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "installer/installer/src/known_folders.hpp"
#include "installer/installer/src/os_error.hpp"

namespace installer {
namespace {

// Leaves a COM error information object with this description on the thread.
void set_thread_error_info(const wchar_t* description) {
  // Both interface pointers are released here. SetErrorInfo keeps its own reference, so the info
  // object stays on the thread after this returns.
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();
  create->Release();
}

// Used to confirm messages were trimmed; an empty string counts as not ending in whitespace.
bool ends_in_space(const std::string& s) {
  return !s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t');
}

TEST(SystemErrorText, KnownCodesUseTheSystemMessage) {
  for (std::int32_t code : {2, 5, 87, 183}) {
    const std::string text = fmt_os_error(OsError{code});
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(tail)) << text;
    const std::string message = text.substr(0, text.size() - tail.size());
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(ends_in_space(message)) << text;
    // Starting with "OS Error" would mean the fallback form used when no system message is found,
    // shown in the next test.
    EXPECT_FALSE(message.starts_with("OS Error")) << text;
  }
}

TEST(SystemErrorText, CodeWithoutMessageNamesTheLookupError) {
  // The customer bit: no system message exists for it.
  EXPECT_EQ(fmt_os_error(OsError{0x20001234}),
            "OS Error 536875572 (FormatMessageW() returned error 317) (os error 536875572)");
}

TEST(SystemErrorText, HresultForms) {
  const std::string invalid_arg = hresult_error_text(static_cast<std::int32_t>(0x80070057));
  ASSERT_TRUE(invalid_arg.ends_with(" (0x80070057)")) << invalid_arg;
  // 13 is the length of " (0x80070057)", so this checks the message part alone for trailing
  // whitespace.
  EXPECT_FALSE(ends_in_space(invalid_arg.substr(0, invalid_arg.size() - 13)));
  // Same message as the Win32 code it wraps.
  EXPECT_EQ(last_error_hresult_text(87), invalid_arg);
  // No message at all: the digits alone.
  EXPECT_EQ(hresult_error_text(static_cast<std::int32_t>(0xA0FF1234)), "0xA0FF1234");
  // 0 stays 0.
  EXPECT_TRUE(last_error_hresult_text(0).ends_with(" (0x00000000)")) << last_error_hresult_text(0);
}

TEST(SystemErrorText, ThreadErrorInfoWinsOnceAndIsTaken) {
  const std::int32_t e_fail = static_cast<std::int32_t>(0x80004005);
  set_thread_error_info(L"Custom failure.\r\n");
  // The description's trailing CR LF is trimmed before the hex code is appended.
  EXPECT_EQ(hresult_error_text_with_error_info(e_fail), "Custom failure. (0x80004005)");
  // Taken by the first call: now the system's message.
  EXPECT_EQ(hresult_error_text_with_error_info(e_fail), hresult_error_text(e_fail));
  // A present but empty description leaves the digits alone.
  set_thread_error_info(L"");
  EXPECT_EQ(hresult_error_text_with_error_info(e_fail), "0x80004005");
}

// A GUID that no known folder uses, so every lookup of it fails.
constexpr GUID kNoSuchFolder = {0x1b3ea5dc, 0xb587, 0x4786, {0xb4, 0xef, 0xbd, 0x1d, 0xc3, 0x32, 0xae, 0xaa}};

TEST(KnownFolder, UnknownFolderFailsWithTheHresultText) {
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(kNoSuchFolder, 0, nullptr, &raw);
  ASSERT_TRUE(FAILED(hr));
  // The direct call supplies the HRESULT to expect. The buffer is freed even on failure, and
  // CoTaskMemFree accepts null.
  CoTaskMemFree(raw);

  auto result = known_folder_path(kNoSuchFolder);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "SHGetKnownFolderPath failed: " + hresult_error_text(hr));

  set_thread_error_info(L"folder lookup broke  ");
  result = known_folder_path(kNoSuchFolder);
  ASSERT_FALSE(result.ok());
  // With error info on the thread, its description, trailing spaces trimmed, replaces the system
  // message, while the hex form of the HRESULT stays.
  EXPECT_EQ(result.error(), "SHGetKnownFolderPath failed: folder lookup broke (" + hresult_hex(hr) + ")");
}

TEST(KnownFolder, InstallDirUnderTheTypesFolder) {
  auto program_files = known_folder_path(FOLDERID_ProgramFilesX86);
  auto roaming = known_folder_path(FOLDERID_RoamingAppData);
  ASSERT_TRUE(program_files.ok()) << program_files.error();
  ASSERT_TRUE(roaming.ok()) << roaming.error();
  // Assumes the system drive is C:.
  EXPECT_EQ(program_files->wstring(), L"C:\\Program Files (x86)");
  wchar_t appdata[MAX_PATH] = {};
  // The older CSIDL_APPDATA lookup gives an independent value to compare with.
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appdata), S_OK);
  EXPECT_EQ(roaming->wstring(), appdata);

  // The process id keeps the key distinct. The directories are only computed, so neither the user
  // bin folder nor its parent may exist.
  const std::string key = "TarveloNotCreated" + std::to_string(GetCurrentProcessId());
  const std::wstring wkey(key.begin(), key.end());
  auto machine = resolve_install_dir(InstallType::Machine, key);
  auto user = resolve_install_dir(InstallType::User, key);
  ASSERT_TRUE(machine.ok() && user.ok());
  // A machine install goes under Program Files (x86)\key\Client and a user install under
  // roaming\key\bin.
  EXPECT_EQ(machine->wstring(), L"C:\\Program Files (x86)\\" + wkey + L"\\Client");
  EXPECT_EQ(user->wstring(), roaming->wstring() + L"\\" + wkey + L"\\bin");
  EXPECT_FALSE(std::filesystem::exists(*user));
  EXPECT_FALSE(std::filesystem::exists(user->parent_path()));
}

TEST(KnownFolder, LookupErrorPassesUnchanged) {
  const GUID* asked = nullptr;
  // The injected lookup records which folder id was asked for and returns an error. That error
  // must come back unchanged, and a machine install must ask for FOLDERID_ProgramFilesX86.
  auto result = resolve_install_dir(InstallType::Machine, "Tarvelo",
                                    [&](const KNOWNFOLDERID& id) -> Result<std::filesystem::path, std::string> {
                                      asked = &id;
                                      return err(std::string("SHGetKnownFolderPath failed: 0x80070002"));
                                    });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "SHGetKnownFolderPath failed: 0x80070002");
  EXPECT_TRUE(asked && IsEqualGUID(*asked, FOLDERID_ProgramFilesX86));
}

}  // namespace
}  // namespace installer

/*
 * Runs known-folder lookups against the real shell. A failed lookup carries its HRESULT and, when
 * the thread holds COM error information, that description instead of the HRESULT's own text.
 * resolve_install_dir builds install folders under the real folders without creating anything, and
 * passes an error from an injected lookup through unchanged.
 */
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/known_folders.hpp"

namespace installer {
namespace {

// Leaves a COM error information object with this description on the thread.
void set_thread_error_info(const wchar_t* description) {
  // A failing ASSERT returns from this void helper early. The description is set through
  // ICreateErrorInfo, and the same object is then queried as IErrorInfo and installed for the
  // thread with SetErrorInfo.
  base::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  base::ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put())), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

// A folder ID the test expects the shell not to know; the direct call below checks that it fails.
constexpr GUID kNoSuchFolder = {0x1b3ea5dc, 0xb587, 0x4786, {0xb4, 0xef, 0xbd, 0x1d, 0xc3, 0x32, 0xae, 0xaa}};

TEST(KnownFolder, UnknownFolderFailsWithTheHresultText) {
  base::UniqueCoTaskPtr<wchar_t> raw;
  // The direct shell call supplies the expected HRESULT, so the test does not hard-code one.
  const HRESULT hr = SHGetKnownFolderPath(kNoSuchFolder, 0, nullptr, raw.put());
  ASSERT_TRUE(FAILED(hr));

  auto result = known_folder_path(kNoSuchFolder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().hresult, hr);
  EXPECT_EQ(to_log_text(result.error()), "SHGetKnownFolderPath failed: " + base::hresult_text(hr));

  // With error information on the thread, the text becomes its description with the trailing
  // blanks trimmed, followed by the hex HRESULT in parentheses, instead of base::hresult_text.
  set_thread_error_info(L"folder lookup broke  ");
  result = known_folder_path(kNoSuchFolder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_log_text(result.error()),
            "SHGetKnownFolderPath failed: folder lookup broke (" + base::hresult_hex(hr) + ")");
}

TEST(KnownFolder, InstallDirUnderTheTypesFolder) {
  auto program_files = known_folder_path(FOLDERID_ProgramFilesX86);
  auto roaming = known_folder_path(FOLDERID_RoamingAppData);
  ASSERT_TRUE(program_files.has_value()) << to_log_text(program_files.error());
  ASSERT_TRUE(roaming.has_value()) << to_log_text(roaming.error());
  // Program Files (x86) is expected on C:, and the roaming folder is compared with what the older
  // SHGetFolderPathW call reports for CSIDL_APPDATA.
  EXPECT_EQ(program_files->wstring(), L"C:\\Program Files (x86)");
  wchar_t appdata[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appdata), S_OK);
  EXPECT_EQ(roaming->wstring(), appdata);

  // The process ID in the key keeps the folder name from matching an existing one, so the checks
  // below show that resolving creates neither the folder nor its parent.
  const std::string key = "TarveloNotCreated" + std::to_string(GetCurrentProcessId());
  const std::wstring wkey = base::utf8_to_wide_lossy(key);
  auto machine = resolve_install_dir(InstallType::Machine, key);
  auto user = resolve_install_dir(InstallType::User, key);
  ASSERT_TRUE(machine.has_value() && user.has_value());
  EXPECT_EQ(machine->wstring(), L"C:\\Program Files (x86)\\" + wkey + L"\\Client");
  EXPECT_EQ(user->wstring(), roaming->wstring() + L"\\" + wkey + L"\\bin");
  EXPECT_FALSE(std::filesystem::exists(*user));
  EXPECT_FALSE(std::filesystem::exists(user->parent_path()));
}

TEST(KnownFolder, LookupErrorPassesUnchanged) {
  const GUID* asked = nullptr;
  // The injected lookup stands in for the shell. A machine install asks it for
  // FOLDERID_ProgramFilesX86, and its error comes back equal, not wrapped.
  auto result = resolve_install_dir(InstallType::Machine, "Tarvelo",
                                    [&](const KNOWNFOLDERID& id)
                                        -> base::Result<std::filesystem::path, KnownFolderError> {
                                      asked = &id;
                                      return base::unexpected(KnownFolderError{-2147024894, "0x80070002"});
                                    });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (KnownFolderError{-2147024894, "0x80070002"}));
  EXPECT_EQ(to_log_text(result.error()), "SHGetKnownFolderPath failed: 0x80070002");
  EXPECT_TRUE(asked && IsEqualGUID(*asked, FOLDERID_ProgramFilesX86));
}

}  // namespace
}  // namespace installer

#include <windows.h>

#include "base/src/handle_windows.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/launch.hpp"

namespace installer {

namespace {

// The NUL device, inheritable, for reading (standard input) or writing.
base::Result<base::UniqueHfile, base::OsError> open_null_device(bool for_input) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  base::UniqueHfile h(CreateFileW(L"NUL", for_input ? GENERIC_READ : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!h) return base::unexpected(base::last_os_error());
  return h;
}

}  // namespace

std::optional<EntryInfo> query_entry(const std::u16string& path) {
  const std::wstring wide = base::to_wide(path);
  base::UniqueHfile h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
    return EntryInfo{info.FileAttributes, info.ReparseTag};
  }
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  // An entry that cannot be opened at all can still be listed.
  WIN32_FIND_DATAW found{};
  if (!base::UniqueFind(FindFirstFileW(wide.c_str(), &found))) return std::nullopt;
  const bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return EntryInfo{found.dwFileAttributes, reparse ? found.dwReserved0 : 0};
}

base::Result<Command, CommandError> safe_command(const std::filesystem::path& path) {
  return safe_command(path, query_entry);
}

base::Result<std::uint32_t, base::OsError> run_silently(Command& command) {
  auto in = open_null_device(true);
  if (!in) return base::unexpected(in.error());
  auto out = open_null_device(false);
  if (!out) return base::unexpected(out.error());
  auto errs = open_null_device(false);
  if (!errs) return base::unexpected(errs.error());

  const std::wstring program = command.program().native();
  auto line = build_command_line(base::from_wide(program), command.args());
  if (!line) return base::unexpected(base::OsError{ERROR_INVALID_PARAMETER});
  if (line->size() + 1 > kCommandLineLimit) return base::unexpected(base::OsError{ERROR_FILENAME_EXCED_RANGE});
  std::wstring mutable_line = base::to_wide(*line);  // CreateProcessW may write into it
  std::optional<std::wstring> dir;
  if (command.current_dir()) dir = command.current_dir()->native();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in->get();
  si.hStdOutput = out->get();
  si.hStdError = errs->get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      dir ? dir->c_str() : nullptr, &si, &pi)) {
    return base::unexpected(base::last_os_error());
  }
  const base::ProcessHandles child = base::ProcessHandles::adopt(pi);

  if (WaitForSingleObject(child.process.get(), INFINITE) == WAIT_FAILED) {
    return base::unexpected(base::last_os_error());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) return base::unexpected(base::last_os_error());
  return static_cast<std::uint32_t>(code);
}

}  // namespace installer

#include <windows.h>

#include "installer/installer/src/launch.hpp"

namespace installer {

namespace {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) noexcept : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// The NUL device, inheritable, for reading (standard input) or writing.
Result<UniqueHandle, OsError> open_null_device(bool for_input) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  UniqueHandle h(CreateFileW(L"NUL", for_input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, OPEN_EXISTING, 0, nullptr));
  if (!h) return err(OsError{static_cast<std::int32_t>(GetLastError())});
  return h;
}

}  // namespace

std::optional<EntryInfo> query_entry(const std::u16string& path) {
  const std::wstring wide = to_wide(path);
  UniqueHandle h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
  if (h) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
    return EntryInfo{info.FileAttributes, info.ReparseTag};
  }
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  // An entry that cannot be opened at all can still be listed.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  const bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return EntryInfo{found.dwFileAttributes, reparse ? found.dwReserved0 : 0};
}

Result<Command, CommandError> safe_command(const std::filesystem::path& path) {
  return safe_command(path, query_entry);
}

Result<std::uint32_t, OsError> run_silently(Command& command) {
  auto in = open_null_device(true);
  if (!in) return err(in.error());
  auto out = open_null_device(false);
  if (!out) return err(out.error());
  auto errs = open_null_device(false);
  if (!errs) return err(errs.error());

  const std::wstring program = command.program().native();
  auto line = build_command_line(from_wide(program), command.args());
  if (!line) return err(OsError{ERROR_INVALID_PARAMETER});
  if (line->size() + 1 > kCommandLineLimit) return err(OsError{ERROR_FILENAME_EXCED_RANGE});
  std::wstring mutable_line = to_wide(*line);  // CreateProcessW may write into it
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
    return err(OsError{static_cast<std::int32_t>(GetLastError())});
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);

  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
    return err(OsError{static_cast<std::int32_t>(GetLastError())});
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return err(OsError{static_cast<std::int32_t>(GetLastError())});
  return static_cast<std::uint32_t>(code);
}

}  // namespace installer

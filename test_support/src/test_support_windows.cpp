/*
 * Windows side of the shared test helpers: a tree removal driven by an explicit stack, an
 * attribute-based existence check, argument quoting for CommandLineToArgvW, and starting and
 * waiting for processes. run_and_wait chains start_process into wait_for_exit; the empty handles
 * of a failed start make the wait return none at once.
 */
#include <windows.h>

#include <vector>

#include "test_support/src/test_support.hpp"

namespace test_support {

void remove_tree(const std::filesystem::path& folder) {
  // Through the API with a list, not std::filesystem: its listing stops at
  // MAX_PATH here, and some tests leave deeper trees.
  std::vector<std::pair<std::wstring, bool>> stack{{folder.wstring(), false}};
  while (!stack.empty()) {
    // Each folder is visited twice: first to remove its files and push its subfolders, then, after
    // those are popped, to remove the folder itself.
    auto& [dir, listed] = stack.back();
    if (listed) {
      // Clearing the attributes lets a read-only folder go. Failures are ignored, so whatever
      // cannot be removed stays.
      SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
      RemoveDirectoryW(dir.c_str());
      stack.pop_back();
      continue;
    }
    listed = true;
    // Copied because pushing children can reallocate the stack and leave dir dangling.
    const std::wstring parent = dir;
    WIN32_FIND_DATAW found;
    base::UniqueFind search(FindFirstFileW((parent + L"\\*").c_str(), &found));
    if (!search) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = parent + L"\\" + name;
      // Reparse points are deleted as entries rather than entered, so the walk does not follow
      // links out of the tree.
      const bool is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (is_dir) {
        stack.emplace_back(child, false);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        // DeleteFileW fails on a directory reparse point, so RemoveDirectoryW then removes the
        // link itself.
        if (!DeleteFileW(child.c_str())) RemoveDirectoryW(child.c_str());
      }
    } while (FindNextFileW(search.get(), &found));
  }
}

bool file_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring quote_arg(std::wstring_view a) {
  // A nonempty argument without whitespace or quotes passes unchanged; an empty one becomes a pair
  // of quotes.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(a);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == a.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      // n backslashes before a quote become 2n+1 so the quote is kept: say "hi" becomes "say
      // \"hi\"".
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += a[i];
    }
  }
  return out + L"\"";
}

base::ProcessHandles start_process(const std::filesystem::path& program, std::wstring command_line,
                                   const StartOptions& options) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Handles are inherited only when at least one is set; any of the three left unset is passed as
  // null.
  const bool redirect = options.std_input || options.std_output || options.std_error;
  if (redirect) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = options.std_input;
    startup.hStdOutput = options.std_output;
    startup.hStdError = options.std_error;
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line buffer, which is why the line is taken by value
  // and passed through data().
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, redirect ? TRUE : FALSE,
                      options.creation_flags, nullptr, options.current_dir, &startup, &info)) {
    return {};
  }
  return base::ProcessHandles::adopt(info);
}

std::optional<DWORD> wait_for_exit(const base::ProcessHandles& process, std::chrono::milliseconds timeout) {
  if (!process.process) return std::nullopt;
  // Any result but signalled, a timeout or a failed wait, ends the process by force with exit code
  // 1 and then waits up to 10 seconds for it to go.
  if (WaitForSingleObject(process.process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.process.get(), 1);
    WaitForSingleObject(process.process.get(), 10000);
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.process.get(), &code)) return std::nullopt;
  return code;
}

std::optional<DWORD> run_and_wait(const std::filesystem::path& program, const std::wstring& command_line,
                                  std::chrono::milliseconds timeout, const StartOptions& options) {
  return wait_for_exit(start_process(program, command_line, options), timeout);
}

}  // namespace test_support

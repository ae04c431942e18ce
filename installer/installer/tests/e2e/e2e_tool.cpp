// Windows-side helper for the end-to-end scenarios: runs a program and
// reports its full 32-bit exit code, reads and writes registry values through
// the 32-bit view, and holds a named mutex or shared section.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/src/handle_windows.hpp"
#include "base/src/utf.hpp"
#include "installer/i18n/src/lib.hpp"

namespace {

void write_file(const std::wstring& path, const std::string& text) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

HKEY root_of(const std::wstring& name) { return name == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Everything after the first `skip` arguments of our own command line, as written.
std::wstring tail_of_command_line(int skip) {
  const wchar_t* p = GetCommandLineW();
  for (int i = 0; i < skip; ++i) {
    while (*p == L' ' || *p == L'\t') ++p;
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'"') quoted = !quoted;
      ++p;
    }
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// Says "held" through the ready file, then waits for the release file.
void hold_until(const std::wstring& ready, const std::wstring& release) {
  write_file(ready, "held");
  while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring cmd = argv[1];
  if (cmd == L"run" && argc >= 4) {
    // run <exit-code-file> <command line...>: the child inherits our streams.
    std::wstring line = tail_of_command_line(3);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // A program without a console only gets standard streams handed over explicitly.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      write_file(argv[2], "start-failed " + std::to_string(GetLastError()));
      return 65;
    }
    const base::ProcessHandles child = base::ProcessHandles::adopt(pi);
    WaitForSingleObject(child.process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    write_file(argv[2], std::to_string(code));
    return 0;
  }
  if (cmd == L"regget" && argc == 6) {
    // regget HKCU|HKLM <key> <value> <out-file>
    base::UniqueHkey key;
    if (RegOpenKeyExW(root_of(argv[2]), argv[3], 0, KEY_READ | KEY_WOW64_32KEY, key.put()) != ERROR_SUCCESS) {
      write_file(argv[5], "MISSING");
      return 0;
    }
    DWORD type = 0, size = 0;
    std::string out = "MISSING";
    if (RegQueryValueExW(key.get(), argv[4], nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> data(size + 2);
      RegQueryValueExW(key.get(), argv[4], nullptr, &type, data.data(), &size);
      if (type == REG_DWORD) {
        out = "DWORD:" + std::to_string(*reinterpret_cast<DWORD*>(data.data()));
      } else if (type == REG_SZ) {
        std::wstring w(reinterpret_cast<wchar_t*>(data.data()), size / sizeof(wchar_t));
        while (!w.empty() && w.back() == L'\0') w.pop_back();
        out = "SZ:" + base::wide_to_utf8_lossy(w);
      } else {
        out = "TYPE:" + std::to_string(type);
      }
    }
    key.reset();
    write_file(argv[5], out);
    return 0;
  }
  if (cmd == L"regset" && argc == 6) {
    // regset HKCU|HKLM <key> <value> <utf8 text>
    base::UniqueHkey key;
    if (RegCreateKeyExW(root_of(argv[2]), argv[3], 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
      return 66;
    std::wstring text = argv[5];
    RegSetValueExW(key.get(), argv[4], 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    return 0;
  }
  if (cmd == L"regdel" && argc == 4) {
    // regdel HKCU|HKLM <key>: removes the key in the 32-bit view.
    std::wstring path = argv[3];
    const auto cut = path.rfind(L'\\');
    base::UniqueHkey parent;
    if (RegOpenKeyExW(root_of(argv[2]), path.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      parent.put()) != ERROR_SUCCESS)
      return 0;
    RegDeleteTreeW(parent.get(), path.substr(cut + 1).c_str());
    return 0;
  }
  if (cmd == L"message" && argc == 5) {
    // message <locale> <key index> <out-file>: the localized text, UTF-8.
    const std::string locale = base::wide_to_utf8_lossy(argv[2]);
    const auto key = static_cast<i18n::MessageKey>(std::wcstoul(argv[3], nullptr, 10));
    write_file(argv[4], std::string(i18n::translate(locale, key)));
    return 0;
  }
  if (cmd == L"regvolatile" && argc == 4) {
    // regvolatile HKCU|HKLM <key>: creates the key volatile, so no lasting key can be made below it.
    base::UniqueHkey key;
    return RegCreateKeyExW(root_of(argv[2]), argv[3], 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE | KEY_WOW64_32KEY,
                           nullptr, key.put(), nullptr) == ERROR_SUCCESS
               ? 0
               : 66;
  }
  if (cmd == L"hold-mutex" && argc == 5) {
    // hold-mutex <name> <ready-file> <release-file>: owns the mutex until the release file appears.
    const base::UniqueHandle m(CreateMutexW(nullptr, TRUE, argv[2]));
    hold_until(argv[3], argv[4]);
    ReleaseMutex(m.get());
    return 0;
  }
  if (cmd == L"hold-section" && argc == 5) {
    // hold-section <name> <ready-file> <release-file>: a 4096-byte shared section of that name, held likewise.
    const base::UniqueHandle section(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, argv[2]));
    if (!section) return 66;
    hold_until(argv[3], argv[4]);
    return 0;
  }
  return 64;
}

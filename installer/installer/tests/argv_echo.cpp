// A child for the launch tests. "--exit N" ends with code N at once. Otherwise
// the first argument names a file that receives, as UTF-16 units each ended
// by a 0 unit: what reading standard input gave ("eof", "data" or "error"),
// the file types of the three standard handles, and every further argument.
#include <windows.h>

#include <cwchar>
#include <string>

#include "base/src/handle_windows.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"--exit") == 0) {
    ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)));
  }
  if (argc < 2) return 2;
  std::wstring out;
  char byte = 0;
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr)) {
    out += L"error";
  } else {
    out += got == 0 ? L"eof" : L"data";
  }
  out.push_back(L'\0');
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    out += GetFileType(GetStdHandle(which)) == FILE_TYPE_CHAR ? L"char" : L"other";
    out.push_back(L'\0');
  }
  for (int i = 2; i < argc; ++i) {
    out += argv[i];
    out.push_back(L'\0');
  }
  // Output that must go nowhere.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "noise\n", 6, &written, nullptr);
  const base::UniqueHfile f(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!f) return 3;
  WriteFile(f.get(), out.data(), static_cast<DWORD>(out.size() * sizeof(wchar_t)), &written, nullptr);
  return 0;
}

// Holds a named mutex for the mutex tests: mutex_holder MODE NAME READY QUIT.
// MODE "owned" creates it owned, "unowned" creates it not owned, "released"
// creates it owned and releases it but keeps the handle. Then it sets the
// event READY and waits for the event QUIT (at most 60 s).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const bool owned = std::wcscmp(argv[1], L"unowned") != 0;
  HANDLE mutex = CreateMutexW(nullptr, owned ? TRUE : FALSE, argv[2]);
  if (mutex == nullptr) return 3;
  if (std::wcscmp(argv[1], L"released") == 0) ReleaseMutex(mutex);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  if (ready == nullptr || quit == nullptr) return 4;
  SetEvent(ready);
  WaitForSingleObject(quit, 60000);
  CloseHandle(mutex);
  return 0;
}

// Holds a named mutex for the mutex tests: mutex_holder MODE NAME READY QUIT.
// MODE "owned" creates it owned, "unowned" creates it not owned, "released"
// creates it owned and releases it but keeps the handle. Then it sets the
// event READY and waits for the event QUIT (at most 60 s).
#include <windows.h>

#include <cwchar>

#include "base/src/handle_windows.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const bool owned = std::wcscmp(argv[1], L"unowned") != 0;
  const base::UniqueHandle mutex(CreateMutexW(nullptr, owned ? TRUE : FALSE, argv[2]));
  if (!mutex) return 3;
  if (std::wcscmp(argv[1], L"released") == 0) ReleaseMutex(mutex.get());
  const base::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
  const base::UniqueHandle quit(OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
  if (!ready || !quit) return 4;
  SetEvent(ready.get());
  WaitForSingleObject(quit.get(), 60000);
  return 0;
}

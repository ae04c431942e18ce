// Logs through the front door as its first argument asks; used by the console tests.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "events/src/logging.hpp"

#ifdef _WIN32
#include <windows.h>
static void set_env(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }
#define ENV_NAME(x) L##x
#else
static void set_env(const char* name, const char* value) { setenv(name, value, 1); }
#define ENV_NAME(x) x
#endif

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "readonce") {
    EV_INFO("first");
    set_env(ENV_NAME("EVENTS_LOG"), ENV_NAME("error"));
    set_env(ENV_NAME("EVENTS_LOG_TO_STDERR"), ENV_NAME("1"));
    EV_INFO("second");
  } else if (mode == "exitrace") {
    // A worker keeps logging while main returns. This handler is registered
    // before the console logger is built, so it runs after anything the
    // logger's own construction registered for exit, and holds the exit there
    // until the worker has logged again.
    static std::atomic<long> logged{0};
    std::atexit([] {
      const long seen = logged.load();
      for (int i = 0; i < 2000 && logged.load() < seen + 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread([] {
      for (;;) {
        EV_DEBUG("dropped by the level");
        ++logged;
      }
    }).detach();
    while (logged.load() < 10) std::this_thread::yield();
  } else if (mode == "filter") {
    EV_INFO("dropped");
    EV_WARN("dropped too");
    EV_ERROR("kept", events::kv("code", 5));
    EV_CRIT("kept too");
  } else {
    EV_INFO("x");
  }
  return 0;
}

// Logs through the installer logger as fast as it can until it is killed.
// Usage: logs_crash_helper <log folder>
//
// Once its open file holds three streams it stops producing and waits for the
// kill: the file then stays below the 5 MiB at which it would be finished and
// a new one begun, however late the test's kill comes on a loaded machine.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "base/src/handle_windows.hpp"
#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/inheritable.hpp"
#include "installer/logging/src/drain.hpp"

namespace {

// Size of the open ("~") log file in `folder`; 0 when there is none.
std::uint64_t open_file_size(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const base::UniqueFind search(FindFirstFileW((folder / L"~*").c_str(), &found));
  if (!search) return 0;
  return (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder(argv[1]);
  auto result = logging::init_logging(folder, 5);
  if (!result) {
    std::fprintf(stderr, "%s\n", logging::to_log_text(result.error()).c_str());
    return 3;
  }
  auto& installer_logging = *result;
  itl::set_inheritable_scoped(events::LOGGER, installer_logging.logger(), [&] {
    std::mt19937_64 rng(42);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string noise(160, '0');
    for (unsigned long long n = 0;; ++n) {
      for (char& c : noise) c = kHex[rng() & 15];
      EV_INFO("heavy {} {}", n, noise);
      if (n % 1000 == 0 && open_file_size(folder) >= 3 * logging::kStreamBytes) break;
    }
    for (;;) Sleep(1000);
  });
  return 0;
}

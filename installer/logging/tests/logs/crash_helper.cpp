// Logs through the installer logger as fast as it can until it is killed.
// Usage: logs_crash_helper <log folder>
#include <cstdio>
#include <random>
#include <string>
#include <variant>

#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/inheritable.hpp"
#include "installer/logging/src/drain.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  auto result = logging::init_logging(std::filesystem::path(argv[1]), 5);
  if (!std::holds_alternative<logging::InstallerLogging>(result)) {
    std::fprintf(stderr, "%s\n", logging::fmt_logging_error(std::get<logging::LoggingError>(result)).c_str());
    return 3;
  }
  auto& installer_logging = std::get<logging::InstallerLogging>(result);
  itl::set_inheritable_scoped(events::LOGGER, installer_logging.logger(), [] {
    std::mt19937_64 rng(42);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string noise(160, '0');
    for (unsigned long long n = 0;; ++n) {
      for (char& c : noise) c = kHex[rng() & 15];
      EV_INFO("heavy {} {}", n, noise);
    }
  });
  return 0;
}

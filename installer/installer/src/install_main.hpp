#pragma once
#include <cstdint>

namespace installer {

inline constexpr const char* kBuildKey = "Tarvelo";

// The whole run of TarveloInstaller; returns the process exit code.
std::uint32_t installer_main();

}  // namespace installer

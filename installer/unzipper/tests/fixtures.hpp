#pragma once
// Where the build put the test archives, as this platform names it.
#include <filesystem>
#include <string_view>

#include "test_support/src/test_support.hpp"

namespace unzip_test {

inline std::filesystem::path fixture(std::string_view name) {
  return test_support::host_path(UNZIP_FIXTURE_DIR) / name;
}

}  // namespace unzip_test

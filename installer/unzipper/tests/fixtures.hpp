#pragma once
// Where the build put the test archives, as this platform names it.
#include <string>

namespace unzip_test {

// A Unix path of the build machine, as a program under Wine reaches it.
inline std::string host_path(std::string unix_path) {
#ifdef _WIN32
  for (char& c : unix_path)
    if (c == '/') c = '\\';
  return "Z:" + unix_path;
#else
  return unix_path;
#endif
}

inline std::string fixture(const std::string& name) { return host_path(std::string(UNZIP_FIXTURE_DIR) + "/" + name); }

}  // namespace unzip_test

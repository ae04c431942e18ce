#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/src/utf.hpp"
#include "installer/installer/src/args.hpp"

namespace installer {
namespace {

// The test program's own command line, split by our rules, agrees with the run-time's argv.
TEST(ProcessArguments, AgreeWithTheRunTime) {
  std::vector<std::u16string> crt;
  // The test's own arguments are ASCII, where the ANSI code page and UTF-8 agree.
  for (int i = 1; i < __argc; ++i) crt.push_back(base::utf8_to_utf16_lossy(__argv[i]));
  EXPECT_EQ(process_arguments(), crt);
}

}  // namespace
}  // namespace installer

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "installer/installer/src/args.hpp"

namespace installer {
namespace {

// The test program's own command line, split by our rules, agrees with the run-time's argv.
TEST(ProcessArguments, AgreeWithTheRunTime) {
  std::vector<std::u16string> crt;
  for (int i = 1; i < __argc; ++i) {
    const std::string narrow = __argv[i];
    crt.emplace_back(narrow.begin(), narrow.end());
  }
  EXPECT_EQ(process_arguments(), crt);
}

}  // namespace
}  // namespace installer

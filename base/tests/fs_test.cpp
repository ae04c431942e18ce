#include "base/src/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/src/utf.hpp"
#include "test_support/src/test_support.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;


TEST(CreateDirAll, MakesEveryMissingLevelAndAcceptsExisting) {
  const test_support::ScratchDir scratch("levels");
  const fs::path root = scratch.path();
  const fs::path deep = root / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all(path_to_utf16(deep)).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  // Twice is fine, and so is a trailing separator.
  EXPECT_TRUE(create_dir_all(path_to_utf16(deep)).has_value());
  EXPECT_TRUE(create_dir_all(path_to_utf16(deep) + u"/").has_value());
}

TEST(CreateDirAll, DeepPathCostsNoStack) {
  // Deeper than any recursion over levels would survive with a small stack.
  const test_support::ScratchDir scratch("deep");
  const fs::path root = scratch.path();
  std::u16string path = path_to_utf16(root);
  for (int i = 0; i < 300; ++i) path += u"/d";
  const auto made = create_dir_all(path);
  // Either made, or refused with an OS error when the path grows too long.
  if (!made) {
    EXPECT_FALSE(made.error().no_ancestor);
    EXPECT_NE(made.error().os.code, 0);
  }
}

TEST(CreateDirAll, FileInTheWayIsTheError) {
  const test_support::ScratchDir scratch("file");
  const fs::path root = scratch.path();
  std::ofstream(root / "plain") << "x";
  const auto made = create_dir_all(path_to_utf16(root / "plain" / "below"));
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().no_ancestor);
  EXPECT_NE(made.error().os.code, 0);
}

}  // namespace
}  // namespace base

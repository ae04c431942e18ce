/*
 * POSIX side of the shared test helpers: tree removal and existence checks that report failures by
 * result instead of exceptions. It also holds FileSizeLimit, which lowers the soft RLIMIT_FSIZE
 * for its lifetime with SIGXFSZ ignored, then restores both when it goes.
 */
#include "test_support/src/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <system_error>

namespace test_support {

void remove_tree(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  // symlink_status makes a dangling symbolic link count as existing; an error gives false.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

FileSizeLimit::FileSizeLimit(std::uint64_t limit) {
  // Ignored, the signal turns into the write's EFBIG.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit current{};
  getrlimit(RLIMIT_FSIZE, &current);
  old_soft_ = current.rlim_cur;
  // Only the soft limit changes and the hard limit stays, so a limit above the hard one makes
  // setrlimit fail.
  current.rlim_cur = static_cast<rlim_t>(limit);
  if (setrlimit(RLIMIT_FSIZE, &current) != 0) ADD_FAILURE() << "cannot limit the file size";
}

FileSizeLimit::~FileSizeLimit() {
  rlimit current{};
  getrlimit(RLIMIT_FSIZE, &current);
  current.rlim_cur = static_cast<rlim_t>(old_soft_);
  setrlimit(RLIMIT_FSIZE, &current);
  std::signal(SIGXFSZ, old_handler_);
}

}  // namespace test_support

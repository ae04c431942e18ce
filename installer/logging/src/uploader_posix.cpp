// POSIX side of the uploader, for the portable build and its tests: the
// folder listing and whole-file reads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/src/os_error.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {

namespace {

IoError last_error() { return IoError{base::os_error_text(base::last_os_error())}; }

struct DirTraits {
  using type = DIR*;
  static type invalid() noexcept { return nullptr; }
  static void close(type dir) noexcept { ::closedir(dir); }
};
using UniqueDir = base::UniqueAny<DirTraits>;

// A plain file: not a folder and not a link, which on Windows is a reparse
// point with a name-surrogate tag.
bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

base::Result<std::vector<std::filesystem::path>, IoError> list_plain_files(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& keep) {
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return base::unexpected(last_error());
  std::vector<std::filesystem::path> paths;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return base::unexpected(last_error());
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::filesystem::path path = join_listed(folder, std::filesystem::path(std::string(name)));
    if (is_plain_file(path) && keep(name)) paths.push_back(std::move(path));
  }
  return paths;
}

base::Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return base::unexpected(last_error());
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::unexpected(last_error());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace logging

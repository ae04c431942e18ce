// Off Windows only the portable code is built and tested; "/" alone separates.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/src/fs.hpp"
#include "base/src/utf.hpp"

namespace base {
namespace {

// stat follows symbolic links, so a link to a folder counts as a folder here.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path`, then each shorter path that ends before a "/", longest first.
std::vector<std::string> ancestors(const std::string& path) {
  std::vector<std::string> out;
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 1 && path[end - 1] == '/') --end;
    out.push_back(path.substr(0, end));
    const std::size_t slash = path.rfind('/', end - 1);
    // Stops after a first component with no slash before it ("a/b" gives "a/b", "a") or after "/".
    // An empty path gives an empty list.
    if (slash == std::string::npos || end == 1) break;
    end = slash == 0 ? 1 : slash;
  }
  return out;
}

}  // namespace

Result<void, CreateDirError> create_dir_all(std::u16string_view path) {
  const std::vector<std::string> chain = ancestors(utf16_to_utf8_lossy(path));
  OsError last;
  std::size_t made = 0;
  for (;; ++made) {
    if (made == chain.size()) {
      // An empty path has no chain, so there is nothing to make.
      if (made == 0) return {};
      return unexpected(CreateDirError{last, true});
    }
    if (::mkdir(chain[made].c_str(), 0777) == 0) break;
    last = last_os_error();
    // ENOENT means a parent is missing, so the next shorter path is tried.
    if (last.code == ENOENT) continue;
    if (is_dir(chain[made])) break;
    return unexpected(CreateDirError{last, false});
  }
  // `made` counts the missing folders above the one that exists; they are made shortest first,
  // down to chain[0].
  while (made-- > 0) {
    if (::mkdir(chain[made].c_str(), 0777) != 0) {
      const OsError error = last_os_error();
      if (!is_dir(chain[made])) return unexpected(CreateDirError{error, false});
    }
  }
  return {};
}

}  // namespace base

#pragma once
// File-system operations more than one component needs.
#include <string_view>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"

namespace base {

// Why create_dir_all failed: the OS error of the last folder it tried, and
// whether that was because no ancestor of the path exists or can be made.
struct CreateDirError {
  OsError os;
  bool no_ancestor = false;
  friend bool operator==(const CreateDirError&, const CreateDirError&) = default;
};

// Creates the folder and every missing parent; an existing folder is fine.
// A loop, not recursion: an archive or a command line decides how deep the
// path goes. It climbs to the first folder that exists or can be made, then
// makes the rest top down. "/" and "\" separate components on Windows, "/"
// elsewhere.
Result<void, CreateDirError> create_dir_all(std::u16string_view path);

}  // namespace base

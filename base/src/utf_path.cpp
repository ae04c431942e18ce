// The path forms of the conversions, apart from the rest: a program that
// converts only text must not link std::filesystem (and the locale code it
// brings) for them.
#include "base/src/utf.hpp"

namespace base {

std::u16string path_to_utf16(const std::filesystem::path& path) {
#ifdef _WIN32
  return from_wide(path.native());
#else
  return utf8_to_utf16_lossy(path.native());
#endif
}

std::filesystem::path utf16_to_path(std::u16string_view text) {
#ifdef _WIN32
  return std::filesystem::path(to_wide(text));
#else
  return std::filesystem::path(utf16_to_utf8_lossy(text));
#endif
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
#ifdef _WIN32
  return wide_to_utf8_lossy(path.native());
#else
  return path.native();
#endif
}

}  // namespace base

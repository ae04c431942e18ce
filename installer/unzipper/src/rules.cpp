#include "installer/unzipper/src/rules.hpp"

#include "installer/unzipper/src/winpath.hpp"

namespace unzip {

bool is_safe_entry_name(std::u16string_view name) {
  if (name.find(u'\0') != std::u16string_view::npos) return false;
  long depth = 0;
  for (const winpath::Component& c : winpath::components(name)) {
    switch (c.kind) {
      case winpath::ComponentKind::Prefix:
      case winpath::ComponentKind::RootDir:
        return false;
      case winpath::ComponentKind::ParentDir:
        if (--depth < 0) return false;
        break;
      case winpath::ComponentKind::Normal:
        ++depth;
        break;
      case winpath::ComponentKind::CurDir:
        break;
    }
  }
  return true;
}

bool is_directory_name(std::u16string_view name) {
  return !name.empty() && (name.back() == u'/' || name.back() == u'\\');
}

bool is_inside_current_dir(std::u16string_view target, std::u16string_view current_dir) {
  return winpath::starts_with_components(winpath::components(target), winpath::components(current_dir));
}

}  // namespace unzip

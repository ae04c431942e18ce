#include "installer/unzipper/src/rules.hpp"

#include "base/src/winpath.hpp"

namespace unzip {
namespace {

constexpr char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool equal_ignoring_case(std::u16string_view a, std::u16string_view upper) {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != upper[i]) return false;
  return true;
}

// Windows also takes the superscript digits 1 to 3 as port numbers.
constexpr bool is_port_digit(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'\u00b9' || c == u'\u00b2' || c == u'\u00b3';
}

bool is_device_name(std::u16string_view component) {
  // The device is named by what comes before the extension, trailing blanks and dots aside.
  std::u16string_view base = component.substr(0, component.find(u'.'));
  while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (equal_ignoring_case(base, device)) return true;
  if (base.size() != 4 || !is_port_digit(base[3])) return false;
  return equal_ignoring_case(base.substr(0, 3), u"COM") || equal_ignoring_case(base.substr(0, 3), u"LPT");
}

bool is_plain_windows_name(std::u16string_view component) {
  if (component.empty()) return true;
  if (component.back() == u'.' || component.back() == u' ') return false;
  if (component.find(u':') != std::u16string_view::npos) return false;
  return !is_device_name(component);
}

}  // namespace

bool is_safe_entry_name(std::u16string_view name) {
  if (name.find(u'\0') != std::u16string_view::npos) return false;
  long depth = 0;
  for (const base::winpath::Component& c : base::winpath::components(name)) {
    switch (c.kind) {
      case base::winpath::ComponentKind::Prefix:
      case base::winpath::ComponentKind::RootDir:
        return false;
      case base::winpath::ComponentKind::ParentDir:
        if (--depth < 0) return false;
        break;
      case base::winpath::ComponentKind::Normal:
        if (!is_plain_windows_name(c.text)) return false;
        ++depth;
        break;
      case base::winpath::ComponentKind::CurDir:
        break;
    }
  }
  return true;
}

bool is_directory_name(std::u16string_view name) {
  return !name.empty() && (name.back() == u'/' || name.back() == u'\\');
}

bool is_inside_current_dir(std::u16string_view target, std::u16string_view current_dir) {
  return base::winpath::starts_with_components(base::winpath::components(target), base::winpath::components(current_dir));
}

}  // namespace unzip

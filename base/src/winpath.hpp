#pragma once
// Windows path components, split the way Windows paths are read: usable on
// any host, so that path rules can be tested natively.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::winpath {

// Verbatim: \\?\name  VerbatimUNC: \\?\UNC\server\share  VerbatimDisk: \\?\C:
// DeviceNS: \\.\name  UNC: \\server\share  Disk: C:
enum class PrefixKind { Verbatim, VerbatimUNC, VerbatimDisk, DeviceNS, UNC, Disk };

enum class ComponentKind { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind;
  // The characters as written (for RootDir "\" or "/", possibly empty for the
  // implied root of a UNC or device prefix; "." and ".." for those kinds).
  std::u16string_view text;
  PrefixKind prefix_kind = PrefixKind::Disk;  // meaningful for Prefix only
};

// "/" and "\" separate components, except after a verbatim prefix where only
// "\" does. Empty components and inner "." vanish; a leading "." stays (and
// every "." of a verbatim path); ".." stays unresolved. The views point into
// `path`.
std::vector<Component> components(std::u16string_view path);

// Component equality: a Disk prefix compares its letter without case, a UNC
// or device prefix its names exactly; every other component compares its
// characters exactly. A verbatim drive never equals a plain drive.
bool component_equal(const Component& a, const Component& b);

// True when `path` begins with every component of `base`, one by one.
bool starts_with_components(const std::vector<Component>& path, const std::vector<Component>& base);

// Whether the path begins with a prefix or a root.
bool has_prefix_or_root(const std::vector<Component>& path);

// The path without its last component and the separators (and, outside
// verbatim paths, "." components) before it; none when the path ends in a
// prefix or root, or is empty.
std::optional<std::u16string_view> parent(std::u16string_view path);

// `path`, then its parent, then that one's parent and so on, as parent() would
// give them one after the other, from one split of the path: a deep path costs
// no more than its length.
std::vector<std::u16string_view> ancestors(std::u16string_view path);

// `base` joined with the relative `name`: a separator is added unless `base`
// ends in one (or is a bare drive such as "C:"). Under a verbatim base, where
// "/" and "." mean nothing, `name` is folded into "\"-separated components.
std::u16string join(std::u16string_view base, std::u16string_view name);

}  // namespace base::winpath

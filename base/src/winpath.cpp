/*
 * Splits Windows paths into components as pure text, without touching the file system.
 * parse_prefix recognises disk, UNC, device and verbatim ("\\?\") prefixes. components then yields
 * the prefix, the root, a leading "." and the body parts in that order, and parent, ancestors,
 * join and the comparisons all work from that list. Verbatim paths take only backslashes as
 * separators and keep "." parts; other paths take both slashes and drop empty and inner "." parts.
 * The returned views point into the caller's text, so that text must outlive them.
 */
#include "base/src/winpath.hpp"

#include <algorithm>
#include <optional>

namespace base::winpath {
namespace {

using View = std::u16string_view;

constexpr bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }
constexpr bool is_verbatim_sep(char16_t c) { return c == u'\\'; }
constexpr bool is_ascii_alpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

struct Prefix {
  PrefixKind kind;
  std::size_t length;  // characters of `path` that the prefix takes
};

// The text up to the next separator, and what follows that separator.
std::pair<View, View> next_component(View path, bool verbatim) {
  // Without a separator, the whole text is the component and the rest is empty.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (verbatim ? is_verbatim_sep(path[i]) : is_sep(path[i])) return {path.substr(0, i), path.substr(i + 1)};
  }
  return {path, View{}};
}

bool is_drive(View path) { return path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == u':'; }

// A drive alone or followed by a separator.
bool is_drive_exact(View path) { return is_drive(path) && (path.size() == 2 || is_sep(path[2])); }

// Matches `pattern` ("\" standing for either separator) at `at`.
bool match_loose(View path, std::size_t at, View pattern) {
  if (path.size() < at + pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = path[at + i] == u'/' ? u'\\' : path[at + i];
    if (c != pattern[i]) return false;
  }
  return true;
}

std::optional<Prefix> parse_prefix(View path) {
  if (match_loose(path, 0, u"\\\\")) {
    // A verbatim prefix must be written with backslashes: with slashes it would mean something else.
    if (match_loose(path, 2, u"?\\") && path.substr(0, 4) == u"\\\\?\\") {
      if (match_loose(path, 4, u"UNC\\")) {
        auto [server, rest] = next_component(path.substr(8), true);
        auto [share, tail] = next_component(rest, true);
        (void)tail;
        // "\\?\UNC\" is 8 characters, then the server, then "\" and the share if present. Example:
        // "\\?\UNC\srv\sh\x" gives 8 + 3 + 1 + 2 = 14.
        return Prefix{PrefixKind::VerbatimUNC, 8 + server.size() + (share.empty() ? 0 : 1 + share.size())};
      }
      View rest = path.substr(4);
      // Six characters: "\\?\" and the drive, as in "\\?\C:".
      if (is_drive_exact(rest)) return Prefix{PrefixKind::VerbatimDisk, 6};
      auto [name, tail] = next_component(rest, true);
      (void)tail;
      // Example: "\\?\pictures\x" takes "\\?\pictures", 4 + 8 = 12 characters.
      return Prefix{PrefixKind::Verbatim, 4 + name.size()};
    }
    if (match_loose(path, 2, u".\\")) {
      auto [name, tail] = next_component(path.substr(4), false);
      (void)tail;
      // Example: "\\.\COM1" gives a prefix of 4 + 4 characters.
      return Prefix{PrefixKind::DeviceNS, 4 + name.size()};
    }
    auto [server, rest] = next_component(path.substr(2), false);
    auto [share, tail] = next_component(rest, false);
    (void)tail;
    // Both server and share are needed; "\\server" alone has no prefix and is read as a rooted
    // path whose first part is "server".
    if (!server.empty() && !share.empty()) return Prefix{PrefixKind::UNC, 2 + server.size() + 1 + share.size()};
    return std::nullopt;
  }
  // "C:" is the prefix whether or not a separator follows; "C:a" then has no root and stays
  // drive-relative.
  if (is_drive(path)) return Prefix{PrefixKind::Disk, 2};
  return std::nullopt;
}

bool is_verbatim(PrefixKind k) {
  return k == PrefixKind::Verbatim || k == PrefixKind::VerbatimUNC || k == PrefixKind::VerbatimDisk;
}

// The prefix text with its separators (which carry no meaning) made uniform.
std::u16string prefix_key(const Component& c) {
  std::u16string key(c.text);
  switch (c.prefix_kind) {
    case PrefixKind::Disk:
      // Drive letters compare without case, so "c:" and "C:" get the same key.
      if (!key.empty()) key[0] = ascii_upper(key[0]);
      break;
    case PrefixKind::UNC:
    case PrefixKind::DeviceNS:
      std::replace(key.begin(), key.end(), u'/', u'\\');
      break;
    case PrefixKind::VerbatimUNC:
      // Position 7 is the separator after "UNC", which the loose match let be "/".
      if (key.size() > 7) key[7] = u'\\';
      break;
    case PrefixKind::Verbatim:
    case PrefixKind::VerbatimDisk:
      break;
  }
  return key;
}

}  // namespace

std::vector<Component> components(View path) {
  std::vector<Component> out;
  const std::optional<Prefix> prefix = parse_prefix(path);
  const bool verbatim = prefix && is_verbatim(prefix->kind);
  std::size_t pos = 0;
  if (prefix && prefix->length > 0) {
    out.push_back({ComponentKind::Prefix, path.substr(0, prefix->length), prefix->kind});
    pos = prefix->length;
  }
  // Example: "C:\a" gives Prefix, RootDir and Normal, while "C:a" gives only Prefix and Normal.
  if (pos < path.size() && is_sep(path[pos])) {
    out.push_back({ComponentKind::RootDir, path.substr(pos, 1)});
    ++pos;
  } else if (prefix) {
    // UNC and device paths are rooted even without a separator after the prefix.
    if (prefix->kind == PrefixKind::UNC || prefix->kind == PrefixKind::DeviceNS)
      out.push_back({ComponentKind::RootDir, View{}});
  } else if (pos < path.size() && path[pos] == u'.' && (pos + 1 == path.size() || is_sep(path[pos + 1]))) {
    out.push_back({ComponentKind::CurDir, path.substr(pos, 1)});
    ++pos;
  }
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !(verbatim ? is_verbatim_sep(path[end]) : is_sep(path[end]))) ++end;
    View comp = path.substr(pos, end - pos);
    if (comp == u"..") {
      out.push_back({ComponentKind::ParentDir, comp});
    } else if (comp == u".") {
      // Outside verbatim paths an inner "." adds nothing; in a verbatim path it is a literal name
      // and is kept.
      if (verbatim) out.push_back({ComponentKind::CurDir, comp});
    } else if (!comp.empty()) {
      out.push_back({ComponentKind::Normal, comp});
    }
    pos = end + (end < path.size() ? 1 : 0);
  }
  return out;
}

bool component_equal(const Component& a, const Component& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ComponentKind::Prefix:
      // Prefixes are equal when their kind and normalized text match.
      return a.prefix_kind == b.prefix_kind && prefix_key(a) == prefix_key(b);
    case ComponentKind::RootDir:
    case ComponentKind::CurDir:
    case ComponentKind::ParentDir:
      // These compare by kind alone, so a root written "/" equals one written "\".
      return true;
    case ComponentKind::Normal:
      // Names compare exactly, with case.
      return a.text == b.text;
  }
  return false;
}

bool starts_with_components(const std::vector<Component>& path, const std::vector<Component>& base) {
  if (base.size() > path.size()) return false;
  // Example: "C:\a\b" starts with "c:/a" but not with "C:\a\bc", since whole components are
  // compared.
  return std::equal(base.begin(), base.end(), path.begin(), component_equal);
}

bool has_prefix_or_root(const std::vector<Component>& path) {
  return !path.empty() && (path.front().kind == ComponentKind::Prefix || path.front().kind == ComponentKind::RootDir);
}

std::optional<View> parent(View path) {
  const std::vector<Component> parts = components(path);
  if (parts.empty()) return std::nullopt;
  const Component& last = parts.back();
  // A path that is only a prefix or a root has no parent.
  if (last.kind == ComponentKind::Prefix || last.kind == ComponentKind::RootDir) return std::nullopt;
  const bool verbatim = parts.front().kind == ComponentKind::Prefix && is_verbatim(parts.front().prefix_kind);
  // Everything up to the first component of the body stays.
  std::size_t body_start = 0;
  for (const Component& c : parts) {
    const bool leading = c.kind == ComponentKind::Prefix || c.kind == ComponentKind::RootDir ||
                         (c.kind == ComponentKind::CurDir && &c == &parts.front());
    if (!leading) break;
    // A root with empty text, as after "\\srv\sh", does not move body_start.
    if (!c.text.empty()) body_start = static_cast<std::size_t>(c.text.data() - path.data()) + c.text.size();
  }
  std::size_t end = static_cast<std::size_t>(last.text.data() - path.data());
  if (&last == &parts.front() && last.kind == ComponentKind::CurDir) return path.substr(0, 0);
  auto sep = [verbatim](char16_t c) { return verbatim ? is_verbatim_sep(c) : is_sep(c); };
  // Walks back from the start of the last component, over separators and over "." names that were
  // dropped from the component list. Example: "a\.\b" gives "a".
  while (end > body_start) {
    if (sep(path[end - 1])) {
      --end;
      continue;
    }
    std::size_t start = end;
    while (start > body_start && !sep(path[start - 1])) --start;
    if (!verbatim && end - start == 1 && path[start] == u'.') {
      end = start;
      continue;
    }
    break;
  }
  return path.substr(0, end);
}

std::vector<View> ancestors(View path) {
  const std::vector<Component> parts = components(path);
  std::vector<View> out{path};
  auto end_of = [path](const Component& c) {
    return static_cast<std::size_t>(c.text.data() - path.data()) + c.text.size();
  };
  // The prefix, root and leading "." stay in every parent, as in parent().
  std::size_t first_body = 0;
  std::size_t body_start = 0;
  for (; first_body < parts.size(); ++first_body) {
    const Component& c = parts[first_body];
    const bool leading = c.kind == ComponentKind::Prefix || c.kind == ComponentKind::RootDir ||
                         (c.kind == ComponentKind::CurDir && first_body == 0);
    if (!leading) break;
    if (!c.text.empty()) body_start = end_of(c);
  }
  // Each body component except the first yields the path up to the end of the component before it.
  // Example: "C:\a\b" gives "C:\a\b", then "C:\a", then "C:\"; "a\b" gives "a\b", "a", then the
  // empty path.
  for (std::size_t i = parts.size(); i > first_body + 1; --i) out.push_back(path.substr(0, end_of(parts[i - 2])));
  // This is the prefix and root alone, or the empty path when the path is relative.
  if (first_body < parts.size()) out.push_back(path.substr(0, body_start));
  // A lone leading "." has the empty path as its parent; a prefix or root has none.
  if (first_body == 1 && parts.front().kind == ComponentKind::CurDir) out.push_back(path.substr(0, 0));
  return out;
}

std::u16string join(View base, View name) {
  const std::vector<Component> base_parts = components(base);
  const bool verbatim_base = !base_parts.empty() && base_parts.front().kind == ComponentKind::Prefix &&
                             is_verbatim(base_parts.front().prefix_kind);
  // For a verbatim base, name's "." parts are dropped, ".." removes the last Normal part, and the
  // whole result is written again with backslashes only.
  if (verbatim_base && !name.empty()) {
    std::vector<Component> parts = base_parts;
    for (const Component& c : components(name)) {
      if (c.kind == ComponentKind::CurDir) continue;
      if (c.kind == ComponentKind::ParentDir) {
        // With no Normal part left, ".." is dropped instead of climbing past the prefix or root.
        if (!parts.empty() && parts.back().kind == ComponentKind::Normal) parts.pop_back();
        continue;
      }
      parts.push_back(c);
    }
    std::u16string out;
    bool need_sep = false;
    for (const Component& c : parts) {
      if (need_sep && c.kind != ComponentKind::RootDir) out += u'\\';
      if (c.kind == ComponentKind::RootDir) {
        out += u'\\';
        need_sep = false;
      } else {
        out += c.text;
        // Example: base "\\?\C:\a" with name "..\b" gives "\\?\C:\b"; a disk prefix never takes a
        // separator after it.
        need_sep = c.kind != ComponentKind::Prefix || (c.prefix_kind != PrefixKind::Disk && !c.text.empty());
      }
    }
    return out;
  }
  std::u16string out(base);
  bool need_sep = !base.empty() && !is_sep(base.back());
  // "C:" joined with "x" gives "C:x", which stays drive-relative; any other base that does not end
  // in a separator gets one backslash.
  if (base.size() == 2 && is_drive(base)) need_sep = false;
  if (need_sep) out += u'\\';
  out += name;
  return out;
}

}  // namespace base::winpath

#pragma once
// Which entries may be written, and where: the rules that keep an archive
// inside its target folder.
#include <string_view>

namespace unzip {

// A name without NUL, prefix or root, whose ".." never climbs above its start.
bool is_safe_entry_name(std::u16string_view name);

// Entries whose names end in a separator are folders.
bool is_directory_name(std::u16string_view name);

// The target lies inside (or is) the current directory: compared component by
// component, ".." left unresolved.
bool is_inside_current_dir(std::u16string_view target, std::u16string_view current_dir);

}  // namespace unzip

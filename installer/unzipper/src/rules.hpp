#pragma once
// Which entries may be written, and where: the rules that keep an archive
// inside its target folder.
#include <string_view>

namespace unzip {

// A name without NUL, prefix or root, whose ".." never climbs above its start,
// and each of whose components Windows creates as written: no DOS device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in any case, with or
// without an extension, trailing dots and blanks ignored), no ':' (a stream),
// and no trailing '.' or ' ' (which Windows drops, landing on another name).
bool is_safe_entry_name(std::u16string_view name);

// Entries whose names end in a separator are folders.
bool is_directory_name(std::u16string_view name);

// The target lies inside (or is) the current directory: compared component by
// component, ".." left unresolved.
bool is_inside_current_dir(std::u16string_view target, std::u16string_view current_dir);

}  // namespace unzip

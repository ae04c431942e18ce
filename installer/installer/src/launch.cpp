/*
 * Checks and builds commands for child programs. safe_command is the only way to obtain a Command.
 * It refuses paths containing .. and paths that pass through links, querying each growing prefix
 * with the given EntryQuery. The arg overloads store UTF-8, UTF-16 or path arguments as UTF-16.
 * build_command_line produces one line whose C run-time splitting gives the same arguments back.
 */
#include "installer/installer/src/launch.hpp"

#include <cstdio>

#include "base/src/utf.hpp"
#include "base/src/winpath.hpp"

namespace installer {

std::string to_log_text(const CommandError& error) {
  const std::string_view prefix = error.kind == CommandErrorKind::ParentDirectory
                                      ? "executable path contains parent directory reference: "
                                      : "executable path traverses a symlink: ";
  return std::string(prefix) + base::path_to_utf8_lossy(error.path);
}

std::string fmt_exit_status(std::uint32_t code) {
  // Read as int32, the boundary is 0x80000000: 2147483647 prints in decimal, and 2147483648 prints
  // as "exit code: 0x80000000".
  if (static_cast<std::int32_t>(code) >= 0) return "exit code: " + std::to_string(code);
  char buf[16];
  // "0x", eight hex digits and the terminating 0 take 11 of the 16 bytes.
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(code));
  return std::string("exit code: ") + buf;
}

Command& Command::arg(std::u16string_view value) {
  args_.emplace_back(value);
  return *this;
}

Command& Command::arg(std::string_view utf8) {
  args_.push_back(base::utf8_to_utf16_lossy(utf8));
  return *this;
}

Command& Command::arg(const std::filesystem::path& value) {
  args_.push_back(base::path_to_utf16(value));
  return *this;
}

Command& Command::set_current_dir(std::filesystem::path dir) {
  current_dir_ = std::move(dir);
  return *this;
}

base::Result<Command, CommandError> safe_command(const std::filesystem::path& path, const EntryQuery& query) {
  const std::u16string text = base::path_to_utf16(path);
  const std::vector<base::winpath::Component> parts = base::winpath::components(text);

  // On the text alone, before anything on disk is looked at.
  for (const auto& part : parts) {
    if (part.kind == base::winpath::ComponentKind::ParentDir) {
      return base::unexpected(CommandError{CommandErrorKind::ParentDirectory, path});
    }
  }

  // Every prefix of the path, the whole last, each seen without following links.
  std::u16string built;
  // Set only right after a drive prefix such as "C:" with no root, so the next part attaches
  // directly and stays drive-relative.
  bool bare_drive = false;
  for (const auto& part : parts) {
    switch (part.kind) {
      case base::winpath::ComponentKind::Prefix:
        built.append(part.text);
        bare_drive = part.prefix_kind == base::winpath::PrefixKind::Disk;
        break;
      case base::winpath::ComponentKind::RootDir:
        built.push_back(u'\\');
        bare_drive = false;
        break;
      case base::winpath::ComponentKind::CurDir:
      case base::winpath::ComponentKind::ParentDir:
      case base::winpath::ComponentKind::Normal:
        // "C:a" is relative to the drive's current folder: no separator after a bare drive.
        if (!built.empty() && built.back() != u'\\' && built.back() != u'/' && !bare_drive) built.push_back(u'\\');
        built.append(part.text);
        bare_drive = false;
        break;
    }
    // Queried once per component, after it is appended. "C:\a\b" queries "C:", "C:\", "C:\a" and
    // "C:\a\b". A failed query yields none and passes.
    const std::optional<EntryInfo> info = query(built);
    // Only reparse points whose tag has the name-surrogate bit are refused; other reparse tags
    // pass.
    if (info && (info->attributes & kAttributeReparsePoint) != 0 &&
        (info->reparse_tag & kReparseTagNameSurrogate) != 0) {
      return base::unexpected(CommandError{CommandErrorKind::Symlink, path});
    }
  }
  return Command(path);
}

namespace {

void append_quoted_arg(std::u16string& line, std::u16string_view arg) {
  // Quotes are added only when needed: abc stays abc, a b becomes "a b", and an empty argument
  // becomes "", so that it is not lost.
  const bool quote = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  if (quote) line.push_back(u'"');
  std::size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
    } else {
      // n backslashes before a quote become 2n + 1, the quote escaped.
      if (c == u'"') line.append(backslashes + 1, u'\\');
      backslashes = 0;
    }
    line.push_back(c);
  }
  // n backslashes before the closing quote become 2n.
  if (quote) {
    line.append(backslashes, u'\\');
    line.push_back(u'"');
  }
}

}  // namespace

std::optional<std::u16string> build_command_line(std::u16string_view program,
                                                 std::span<const std::u16string> args) {
  // The program name is split with no escapes, so a quote inside it would end the quoted name
  // early.
  if (program.find_first_of(std::u16string_view(u"\"\0", 2)) != std::u16string_view::npos) return std::nullopt;
  std::u16string line;
  // The program is always quoted, so a path with spaces stays one name.
  line.push_back(u'"');
  line.append(program);
  line.push_back(u'"');
  for (const std::u16string& arg : args) {
    if (arg.find(u'\0') != std::u16string::npos) return std::nullopt;
    line.push_back(u' ');
    append_quoted_arg(line, arg);
  }
  return line;
}

}  // namespace installer

/*
 * Parses the installer's command line and environment into an InstallerConfig, and formats install
 * types and argument errors as log text. split_command_line breaks a raw UTF-16 line into words.
 * parse_arguments converts each word to UTF-8, reads the switches it knows and skips the rest,
 * then reconciles /InstallType with the environment value before looking up the updater uid.
 * Failures come back as an ArgsError in base::Result, and the first one found ends parsing.
 */
#include "installer/installer/src/args.hpp"

#include "base/src/utf.hpp"

namespace installer {

std::string_view fmt_install_type(InstallType type) noexcept {
  return type == InstallType::Machine ? "MACHINE" : "USER";
}

std::string to_log_text(InstallType type) { return std::string(fmt_install_type(type)); }

std::string to_log_text(const ArgsError& error) {
  switch (error.kind) {
    case ArgsErrorKind::NotUnicode:
      return "argument is not valid Unicode";
    case ArgsErrorKind::InvalidInstallType:
      return "/InstallType must be USER or MACHINE, got: " + error.value;
    case ArgsErrorKind::InvalidIsAutoUpdate:
      return "/IsAutoUpdate must be YES or NO, got: " + error.value;
    case ArgsErrorKind::EmptyBuildKey:
      return "build key cannot be empty";
    case ArgsErrorKind::InstallTypeConflict:
      return "/InstallType:" + std::string(fmt_install_type(error.switch_type)) +
             " conflicts with TarveloUpdateIsMachine=" + std::string(fmt_install_type(error.environment_type));
    case ArgsErrorKind::MissingInstallType:
      return "must provide install type through /InstallType argument or TarveloUpdateIsMachine environment variable";
  }
  // Reached only for a kind value outside the enumerators, and gives an empty string.
  return {};
}

namespace {

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Removes every leading and trailing quote character, however many there are; quotes inside the
// text are kept.
std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

base::Result<InstallerConfig, ArgsError> parse_arguments(std::vector<std::u16string> args, std::string_view build_key,
                                                   std::filesystem::path exe_path,
                                                   std::optional<std::string> install_type_env,
                                                   const UpdaterUidLookup& lookup_uid) {
  // Checked before any argument, so an empty key is reported ahead of every other error.
  if (build_key.empty()) return base::unexpected(ArgsError{ArgsErrorKind::EmptyBuildKey, {}});

  InstallerConfig config;
  std::optional<InstallType> from_switch;
  for (const std::u16string& arg : args) {
    const std::optional<std::string> converted = base::utf16_to_utf8(arg);
    // The first argument that is not valid UTF-16 ends parsing with NotUnicode.
    if (!converted) return base::unexpected(ArgsError{ArgsErrorKind::NotUnicode, {}});
    std::string_view rest = *converted;
    // Matches are exact and case-sensitive, and arguments that match no switch are skipped. A
    // repeated switch keeps its last valid value.
    if (rest == "/Omaha4") {
      config.omaha4 = true;
    } else if (take_prefix(rest, "/InstallType:")) {
      if (rest == "MACHINE") {
        from_switch = InstallType::Machine;
      } else if (rest == "USER") {
        from_switch = InstallType::User;
      } else {
        return base::unexpected(ArgsError{ArgsErrorKind::InvalidInstallType, std::string(rest)});
      }
    } else if (take_prefix(rest, "/IsAutoUpdate:")) {
      if (rest == "YES") {
        config.is_auto_update = true;
      } else if (rest == "NO") {
        config.is_auto_update = false;
      } else {
        return base::unexpected(ArgsError{ArgsErrorKind::InvalidIsAutoUpdate, std::string(rest)});
      }
    } else if (take_prefix(rest, "--installerdata=")) {
      config.installer_data = strip_quotes(rest);
    } else if (take_prefix(rest, "--channel-id=")) {
      config.channel_id = std::string(rest);
    }
  }

  std::optional<InstallType> from_env;
  // Only "0" and "1" count; any other value, or an unset variable, says nothing about the type.
  if (install_type_env == "0") from_env = InstallType::User;
  if (install_type_env == "1") from_env = InstallType::Machine;

  // Example: /InstallType:USER with the variable set to 1 is a conflict. /InstallType:USER with 0
  // or no variable gives User. No switch with 1 gives Machine.
  std::optional<InstallType> type = from_switch;
  if (from_env) {
    if (from_switch && *from_switch != *from_env) {
      return base::unexpected(ArgsError{ArgsErrorKind::InstallTypeConflict, {}, *from_switch, *from_env});
    }
    type = from_env;
  }
  if (!type) return base::unexpected(ArgsError{ArgsErrorKind::MissingInstallType, {}});

  config.build_key = std::string(build_key);
  config.exe_path = std::move(exe_path);
  config.install_type = *type;
  // The uid lookup runs last, only after every check has passed.
  config.updater_uid = lookup_uid(config.build_key, config.install_type);
  return config;
}

// The program name is split by simple quote toggling. Later words follow backslash-before-quote
// escaping, and blanks outside quotes separate them.
std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> out;
  std::size_t p = 0;
  const std::size_t end = line.size();
  // at returns NUL past the end, so the lookahead below needs no bounds checks of its own.
  auto at = [&](std::size_t i) -> char16_t { return i < end ? line[i] : u'\0'; };

  // The program name: quotes toggle quoting and are dropped; nothing is escaped.
  std::u16string name;
  bool in_quotes = false;
  while (p < end) {
    const char16_t c = line[p++];
    if (c == u'"') {
      in_quotes = !in_quotes;
      continue;
    }
    if (!in_quotes && (c == u' ' || c == u'\t')) break;
    name.push_back(c);
  }
  out.push_back(std::move(name));

  for (;;) {
    while (at(p) == u' ' || at(p) == u'\t') ++p;
    if (p >= end) break;
    std::u16string arg;
    in_quotes = false;
    for (;;) {
      bool copy = true;
      std::size_t backslashes = 0;
      while (at(p) == u'\\') ++p, ++backslashes;
      if (at(p) == u'"') {
        if (backslashes % 2 == 0) {
          // Inside quotes, two quotes in a row make one literal quote: the first is skipped, the
          // second is copied, and quoting stays on.
          if (in_quotes && at(p + 1) == u'"') {
            ++p;  // "" inside quotes: one literal quote
          } else {
            copy = false;
            in_quotes = !in_quotes;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, u'\\');
      // The word ends at the end of the line or at an unquoted blank; backslashes already appended
      // stay, so a trailing backslash survives.
      if (p >= end || (!in_quotes && (at(p) == u' ' || at(p) == u'\t'))) break;
      if (copy) arg.push_back(line[p]);
      ++p;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace installer

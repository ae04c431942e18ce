/*
 * Parses the unzipper's UTF-16 arguments into a CommandLine: Run with both paths, a help page, or
 * a usage error with its text and kExitUsage. parse_command_line walks argv once; long options are
 * split at the first '=', short options are scanned letter by letter, and both hand the value to
 * the take lambda, which fills the archive or target slot. Help returns at once, ignoring later
 * arguments, while missing options are reported only after the walk.
 */
#include "installer/unzipper/src/cli.hpp"

#include <optional>
#include <string_view>

#include "base/src/utf.hpp"
#include "base/src/winpath.hpp"
#include "installer/unzipper/src/error.hpp"

namespace unzip {
namespace {

constexpr std::string_view kCommandName = "unzipper";
constexpr std::string_view kAbout = "Extract ZIP archives to a target directory";

struct Option {
  char16_t short_name;
  std::u16string_view long_name;
  // Also the name used in error messages about the option.
  std::string_view display;  // "--archive <ARCHIVE>"
  std::string_view help;
};

constexpr Option kArchive{u'a', u"archive", "--archive <ARCHIVE>", "Path to the ZIP archive file"};
constexpr Option kTarget{u't', u"target", "--target <TARGET>", "Target directory to extract the archive to"};

// The file name the program was started under, or the command name.
std::string bin_name(std::span<const std::u16string> argv) {
  if (argv.empty()) return std::string(kCommandName);
  const auto parts = base::winpath::components(argv[0]);
  // Falls back to the command name unless the last component is a normal name in valid UTF-16.
  if (parts.empty() || parts.back().kind != base::winpath::ComponentKind::Normal ||
      !base::is_valid_utf16(parts.back().text))
    return std::string(kCommandName);
  return base::utf16_to_utf8_lossy(parts.back().text);
}

std::string usage_line(const std::string& bin) {
  return "Usage: " + bin + " --archive <ARCHIVE> --target <TARGET>\n";
}

std::string help_page(const std::string& bin) {
  std::string out(kAbout);
  out += "\n\n" + usage_line(bin) + "\nOptions:\n";
  out += "  -a, --archive <ARCHIVE>  ";
  out += kArchive.help;
  out += "\n  -t, --target <TARGET>    ";
  out += kTarget.help;
  out += "\n  -h, --help               Print help\n";
  return out;
}

CommandLine usage_error(const std::string& bin, const std::string& message) {
  CommandLine cl;
  cl.kind = CommandLine::Kind::UsageError;
  cl.exit_code = kExitUsage;
  cl.text = "error: " + message + "\n\n" + usage_line(bin) + "\nFor more information, try '--help'.\n";
  return cl;
}

std::string shown(std::u16string_view arg) { return base::utf16_to_utf8_lossy(arg); }

}  // namespace

CommandLine parse_command_line(std::span<const std::u16string> argv) {
  const std::string bin = bin_name(argv);
  std::optional<std::u16string> archive;
  std::optional<std::u16string> target;
  bool only_values = false;

  // Stores an option's value: the attached one, or else the next argument as
  // written, whatever it begins with (a path may begin with "-").
  auto take = [&](const Option& opt, std::optional<std::u16string_view> attached,
                  std::size_t& i) -> std::optional<CommandLine> {
    // With only two options, any short name other than 'a' selects the target.
    std::optional<std::u16string>& slot = opt.short_name == u'a' ? archive : target;
    // Giving an option twice is an error; the later value does not win.
    if (slot) return usage_error(bin, "the argument '" + std::string(opt.display) + "' cannot be used multiple times");
    std::u16string_view value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < argv.size()) {
      value = argv[++i];
    }
    // Both "--archive=" and an option at the end of argv end up here.
    if (value.empty())
      return usage_error(bin, "a value is required for '" + std::string(opt.display) + "' but none was supplied");
    slot = std::u16string(value);
    return std::nullopt;
  };

  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::u16string_view arg = argv[i];
    // There are no positional parameters, so every plain argument, a lone "-", and every argument
    // after "--" is rejected.
    if (only_values || arg.size() < 2 || arg[0] != u'-') {
      return usage_error(bin, "unexpected argument '" + shown(arg) + "' found");
    }
    if (arg == u"--") {
      only_values = true;
      continue;
    }
    if (arg[1] == u'-') {
      const std::u16string_view body = arg.substr(2);
      // Only the first '=' splits, so "--target=a=b" gives the value "a=b".
      const std::size_t eq = body.find(u'=');
      const std::u16string_view name = body.substr(0, eq);
      std::optional<std::u16string_view> attached;
      if (eq != std::u16string_view::npos) attached = body.substr(eq + 1);
      if (name == u"help") {
        if (attached)
          return usage_error(bin, "unexpected value '" + shown(*attached) + "' for '--help' found; no more were expected");
        return CommandLine{CommandLine::Kind::Help, {}, help_page(bin), kExitOk};
      }
      const Option* opt = name == kArchive.long_name ? &kArchive : name == kTarget.long_name ? &kTarget : nullptr;
      // Only the name part is shown, so "--foo=bar" is reported as "--foo".
      if (!opt) return usage_error(bin, "unexpected argument '" + shown(arg.substr(0, 2 + name.size())) + "' found");
      if (auto err = take(*opt, attached, i)) return *err;
      continue;
    }
    // Short options: "-h", "-a VALUE", "-aVALUE" and "-a=VALUE".
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char16_t c = arg[j];
      if (c == u'h') return CommandLine{CommandLine::Kind::Help, {}, help_page(bin), kExitOk};
      if (c == kArchive.short_name || c == kTarget.short_name) {
        std::optional<std::u16string_view> attached;
        if (j + 1 < arg.size()) {
          std::u16string_view rest = arg.substr(j + 1);
          // A single '=' right after the letter is dropped, so "-ax" and "-a=x" both give "x".
          if (rest.front() == u'=') rest.remove_prefix(1);
          attached = rest;
        }
        if (auto err = take(c == kArchive.short_name ? kArchive : kTarget, attached, i)) return *err;
        // The rest of the argument was the value, so scanning stops.
        break;
      }
      return usage_error(bin, "unexpected argument '-" + shown(arg.substr(j, 1)) + "' found");
    }
  }

  // Every missing option is listed on its own line in one error.
  if (!archive || !target) {
    std::string message = "the following required arguments were not provided:";
    if (!archive) message += "\n  " + std::string(kArchive.display);
    if (!target) message += "\n  " + std::string(kTarget.display);
    return usage_error(bin, message);
  }
  CommandLine cl;
  cl.kind = CommandLine::Kind::Run;
  cl.exit_code = kExitOk;
  cl.args = Args{std::move(*archive), std::move(*target)};
  return cl;
}

}  // namespace unzip

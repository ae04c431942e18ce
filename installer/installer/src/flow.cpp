/*
 * Helpers for the install flow: the names of the bundled archive and unzipper, the registry path
 * of the client state, the code and user text of a failure, and the arguments passed to the
 * application's setup program. record_form maps each error kind to one code and one message key,
 * so failure_error_code and failure_user_text agree on the code. Kinds without their own mapping
 * share code 1 and the generic message.
 */
#include <variant>

#include "base/src/utf.hpp"
#include "events/src/quoted.hpp"
#include "installer/i18n/src/lib.hpp"
#include "installer/installer/src/windows.hpp"

namespace installer {
namespace {

// How one error is shown. with_code_and_link set means the user text is the generic message
// followed by the code and a reinstall link, not the key's message alone.
struct RecordForm {
  std::uint32_t code;
  i18n::MessageKey key;
  bool with_code_and_link;
};

RecordForm record_form(const InstallError& error) {
  return std::visit(
      Overloaded{
          [](const InstallError::DiskSpace&) { return RecordForm{1003, i18n::MessageKey::DiskFull, false}; },
          [](const InstallError::AnotherInstaller&) {
            return RecordForm{1005, i18n::MessageKey::AnotherInstallerRunning, false};
          },
          [](const InstallError::Extract&) { return RecordForm{1006, i18n::MessageKey::ExtractFailed, false}; },
          [](const InstallError::InstallFailed& e) {
            // The setup program's own exit code becomes the shown code; a child that exited with 5
            // gives text carrying 5.
            return RecordForm{e.exit_code, i18n::MessageKey::UnknownError, true};
          },
          [](const auto&) { return RecordForm{1, i18n::MessageKey::UnknownError, true}; },
      },
      error.kind);
}

}  // namespace

std::string app_archive_name() { return "Tarvelo_app_" TARVELO_VERSION ".x64.zip"; }
std::string unzipper_name() { return "TarveloUnzipper_" TARVELO_VERSION ".x64.exe"; }

InstallError install_error_from_command_error(const CommandError& error) {
  return InstallError{InstallError::InvalidContext{to_log_text(error)}};
}

// No separator goes between the build key and "Update". For example, key "X" gives
// "Software\XUpdate\Update\ClientState\" followed by kApplicationId.
std::string client_state_key_path(std::string_view build_key) {
  std::string path = "Software\\";
  path += build_key;
  path += "Update\\Update\\ClientState\\";
  path += kApplicationId;
  return path;
}

std::uint32_t failure_error_code(const InstallError& error) { return record_form(error).code; }

std::string failure_user_text(std::string_view locale, const InstallError& error) {
  const RecordForm form = record_form(error);
  // Kinds with a message of their own show it alone. The others get, for example with code 1,
  // "<UnknownError> (<ErrorCode>: 1). <AdvancedReinstallLink>", each part translated for the
  // locale.
  if (!form.with_code_and_link) return std::string(i18n::translate(locale, form.key));
  std::string text(i18n::translate(locale, i18n::MessageKey::UnknownError));
  text += " (";
  text += i18n::translate(locale, i18n::MessageKey::ErrorCode);
  text += ": ";
  text += std::to_string(form.code);
  text += "). ";
  text += i18n::translate(locale, i18n::MessageKey::AdvancedReinstallLink);
  return text;
}

// Each switch and its value form a single element. The fixed switches come first and the optional
// ones are added only when set, so a config with neither installer data nor channel id gives five
// elements, or six with omaha4.
std::vector<std::u16string> setup_arguments(const InstallerConfig& config, const std::filesystem::path& install_dir) {
  std::vector<std::u16string> args;
  args.emplace_back(u"/install");
  args.push_back(u"/InstallType:" + base::utf8_to_utf16_lossy(fmt_install_type(config.install_type)));
  // Ill-formed UTF-16 in the folder is passed on as U+FFFD, like every other path text.
  args.push_back(u"/InstallDir:" + base::utf8_to_utf16_lossy(base::path_to_utf8_lossy(install_dir)));
  args.emplace_back(u"/KillEveryone:YES");
  args.push_back(config.is_auto_update ? u"/IsAutoUpdate:YES" : u"/IsAutoUpdate:NO");
  if (config.omaha4) args.emplace_back(u"/Omaha4");
  if (config.installer_data) args.push_back(u"/InstallerData:" + base::utf8_to_utf16_lossy(*config.installer_data));
  if (config.channel_id) args.push_back(u"/ChannelId:" + base::utf8_to_utf16_lossy(*config.channel_id));
  return args;
}

// Log rendering such as [a, b] with each element passed through events::quoted; an empty list
// gives [].
std::string debug_list(const std::vector<std::u16string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += events::quoted(std::u16string_view(items[i]));
  }
  out += ']';
  return out;
}

}  // namespace installer

/*
 * Windows side of argument handling. It binds parse_arguments to a registry lookup of the updater
 * id, and it takes this process's own arguments from the OS command line, split by
 * split_command_line with the program name removed.
 */
#include <windows.h>

#include "base/src/utf.hpp"
#include "installer/installer/src/args.hpp"
#include "installer/installer/src/registry.hpp"

namespace installer {

base::Result<InstallerConfig, ArgsError> parse_arguments(std::vector<std::u16string> args, std::string_view build_key,
                                                   std::filesystem::path exe_path,
                                                   std::optional<std::string> install_type_env) {
  return parse_arguments(std::move(args), build_key, std::move(exe_path), std::move(install_type_env),
                         [](std::string_view key, InstallType type) -> std::optional<std::string> {
                           // A MACHINE install reads the machine-scope id and any other type reads
                           // the user-scope id. A failed read yields none rather than an error, so
                           // parsing still succeeds without an updater id.
                           auto uid = read_updater_uid(key, type == InstallType::Machine ? UidScope::Machine
                                                                                         : UidScope::User);
                           if (!uid) return std::nullopt;
                           return std::move(uid).value();
                         });
}

std::vector<std::u16string> process_arguments() {
  const wchar_t* line = GetCommandLineW();
  std::vector<std::u16string> all = split_command_line(line ? base::from_wide(line) : std::u16string());
  if (!all.empty()) all.erase(all.begin());
  return all;
}

}  // namespace installer

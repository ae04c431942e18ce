/*
 * Builds the text of an install directory from a known folder, the build key and a last part
 * chosen by type. For example, "C:\Prog" with key "X" and MACHINE gives "C:\Prog\X\Client".
 */
#include "installer/installer/src/known_folders.hpp"

#include "base/src/utf.hpp"

namespace installer {

namespace {

void push_component(std::u16string& path, std::u16string_view part) {
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  path.append(part);
}

}  // namespace

std::u16string join_install_dir(std::u16string_view folder, std::string_view build_key, InstallType type) {
  std::u16string path(folder);
  push_component(path, base::utf8_to_utf16_lossy(build_key));
  push_component(path, type == InstallType::Machine ? u"Client" : u"bin");
  return path;
}

std::string to_log_text(const KnownFolderError& error) { return "SHGetKnownFolderPath failed: " + error.text; }

}  // namespace installer

/*
 * Checks, without calling the shell, how the install folder is joined from a known folder, the
 * build key and the install type, and how KnownFolderError is written to the log.
 */
#include "installer/installer/src/known_folders.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(InstallDir, JoinsBuildKeyAndLastPart) {
  struct Case {
    std::u16string folder;
    InstallType type;
    std::u16string dir;
  } cases[] = {
      {u"C:\\Program Files (x86)", InstallType::Machine, u"C:\\Program Files (x86)\\Tarvelo\\Client"},
      {u"C:\\users\\me\\AppData\\Roaming", InstallType::User, u"C:\\users\\me\\AppData\\Roaming\\Tarvelo\\bin"},
      {u"C:\\", InstallType::User, u"C:\\Tarvelo\\bin"},
      {u"D:/data/", InstallType::Machine, u"D:/data/Tarvelo\\Client"},
      {u"c:\\MiXeD", InstallType::User, u"c:\\MiXeD\\Tarvelo\\bin"},
  };
  // Machine installs end in "Client" and user installs in "bin". No separator is added after a
  // folder that already ends in one, whether "\" or "/", and existing slashes and letter case are
  // kept.
  for (const auto& c : cases) EXPECT_EQ(join_install_dir(c.folder, "Tarvelo", c.type), c.dir);
}

TEST(KnownFolderErrorText, PrefixThenTheHresultText) {
  // The text is the fixed prefix plus the stored text; the HRESULT number itself is not
  // reformatted.
  EXPECT_EQ(to_log_text(KnownFolderError{-2147024894, "0x80070002"}), "SHGetKnownFolderPath failed: 0x80070002");
}

}  // namespace
}  // namespace installer

/*
 * Runs the registry helpers against the real registry in the 32-bit view, under a unique key below
 * Software for each test. TearDown removes that key from both HKEY_CURRENT_USER and
 * HKEY_LOCAL_MACHINE, along with any extra paths a test adds to cleanup_. The tests cover round
 * trips that create missing keys, WOW64 redirection under HKLM, buffer growth for long values,
 * terminators and multi-strings, the error text of each failing step, updater uid lookup across
 * scopes, and UniqueHkey leaving predefined roots open.
 */
#include <gtest/gtest.h>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/utf.hpp"
#include "installer/installer/src/args.hpp"
#include "installer/installer/src/registry.hpp"
#include "test_support/src/test_support.hpp"

namespace installer {
namespace {

using base::OsError;
using base::os_error_text;
using test_support::unique_name;

// Removes a key and everything below it in the 32-bit view.
void delete_tree(HKEY root, const std::string& path) {
  const std::wstring wpath = base::utf8_to_wide_lossy(path);
  {
    base::UniqueHkey key;
    if (RegOpenKeyExW(root, wpath.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, key.put()) == ERROR_SUCCESS) {
      // A null subkey makes RegDeleteTreeW remove only the key's contents. The inner scope closes
      // the handle before the key itself is deleted below.
      RegDeleteTreeW(key.get(), nullptr);
    }
  }
  // Results are ignored, so cleaning a path that was never created is harmless.
  RegDeleteKeyExW(root, wpath.c_str(), KEY_WOW64_32KEY, 0);
}

// A key path of its own for each test, removed afterwards under both roots.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = "Software\\" + unique_name("TarveloRegTest"); }
  void TearDown() override {
    // Both roots are cleaned whichever one a test wrote to.
    for (const std::string& path : cleanup_) {
      delete_tree(HKEY_CURRENT_USER, path);
      delete_tree(HKEY_LOCAL_MACHINE, path);
    }
    delete_tree(HKEY_CURRENT_USER, base_);
    delete_tree(HKEY_LOCAL_MACHINE, base_);
  }
  // Writes a raw value through the 32-bit view.
  void put_raw(HKEY root, const std::string& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    auto key = create_registry_subkey(root, path, kRegistryWriteAccess);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(RegSetValueExW(key->get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }

  std::string base_;
  std::vector<std::string> cleanup_;
};

TEST_F(RegistryTest, RoundTripCreatesMissingKeys) {
  const std::string path = base_ + "\\deep\\er\\key";
  // None of the three levels below base_ exist yet; the writes must create them.
  ASSERT_TRUE(write_registry_dword(HKEY_CURRENT_USER, path, "count", 1).has_value());
  ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, path, "text", "h\xC3\xA9llo w\xF0\x9F\x98\x80rld").has_value());
  // Writing again replaces.
  ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, path, "text2", "first").has_value());
  // Even an empty string is stored with its two-byte terminator, as the raw read below shows.
  ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, path, "text2", "").has_value());

  auto text = read_registry_string(HKEY_CURRENT_USER, path, "text");
  ASSERT_TRUE(text.has_value()) << to_log_text(text.error());
  EXPECT_EQ(text.value(), "h\xC3\xA9llo w\xF0\x9F\x98\x80rld");
  EXPECT_EQ(read_registry_string(HKEY_CURRENT_USER, path, "text2").value(), "");

  auto key = open_registry_subkey(HKEY_CURRENT_USER, path, kRegistryReadAccess);
  ASSERT_TRUE(key.has_value());
  auto dword = get_registry_value(key->get(), "count");
  ASSERT_TRUE(dword.has_value());
  EXPECT_EQ(dword.value(), (RegistryValue{{1, 0, 0, 0}, kRegDword}));
  auto raw = get_registry_value(key->get(), "text2");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw.value(), (RegistryValue{{0, 0}, kRegSz}));
  // A REG_DWORD read as a string is the bad-type error.
  auto as_text = get_registry_string_value(key->get(), "count");
  ASSERT_FALSE(as_text.has_value());
  EXPECT_EQ(as_text.error(), OsError{222});
}

TEST_F(RegistryTest, ThirtyTwoBitViewDiffersUnderLocalMachineSoftware) {
  ASSERT_TRUE(write_registry_dword(HKEY_LOCAL_MACHINE, base_, "view", 32).has_value());
  const std::wstring wpath = base::utf8_to_wide_lossy(base_);
  base::UniqueHkey key;
  // Writes go through the 32-bit view, so under HKLM\Software the 64-bit view does not find the
  // key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wpath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()),
            ERROR_FILE_NOT_FOUND);
  // substr(9) drops the 9-character "Software\" prefix of base_, and the key is looked for under
  // Wow6432Node instead.
  const std::string redirected = "Software\\Wow6432Node\\" + base_.substr(9);
  const std::wstring wredirected = base::utf8_to_wide_lossy(redirected);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wredirected.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()),
            ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"view", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 32u);
}

TEST_F(RegistryTest, LongValuesGrowTheBuffer) {
  // 1023 to 1025 units sit around the 2048-byte size; 40000 units need far more.
  for (std::size_t units : {1023u, 1024u, 1025u, 2500u, 40000u}) {
    // units - 1 characters and the terminator: 2 * units bytes (2048 fits one call, 5000 takes two).
    std::string text(units - 1, 'x');
    // Distinct first and last characters expose a read that is truncated or shifted.
    text[0] = 'a';
    text.back() = 'z';
    ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, base_, "long", text).has_value());
    auto read = read_registry_string(HKEY_CURRENT_USER, base_, "long");
    ASSERT_TRUE(read.has_value()) << to_log_text(read.error());
    EXPECT_EQ(read.value(), text) << units;
  }
}

TEST_F(RegistryTest, TerminatorsAndMultiStrings) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::wstring data;  // stored as is, NULs included
    std::string text;
  } cases[] = {
      {L"none", REG_SZ, std::wstring(L"abc", 3), "abc"},
      {L"one", REG_SZ, std::wstring(L"abc\0", 4), "abc"},
      {L"several", REG_SZ, std::wstring(L"abc\0\0\0", 6), "abc"},
      {L"multi", REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5), "a\nb"},
      {L"expand", REG_EXPAND_SZ, std::wstring(L"%TEMP%\0", 7), "%TEMP%"},
  };
  for (const auto& c : cases) {
    // Size is in bytes, two per wchar_t, so embedded and trailing NULs are stored exactly as given
    // rather than through the writer.
    put_raw(HKEY_CURRENT_USER, base_, c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size() * 2));
    auto read = read_registry_string(HKEY_CURRENT_USER, base_, base::wide_to_utf8_lossy(c.name));
    ASSERT_TRUE(read.has_value()) << to_log_text(read.error());
    EXPECT_EQ(read.value(), c.text);
  }
}

TEST_F(RegistryTest, ErrorTexts) {
  // Nothing under base_ exists yet, so the read fails at the open step with error 2 and names the
  // full path.
  auto missing_key = read_registry_string(HKEY_CURRENT_USER, base_ + "\\absent", "v");
  ASSERT_FALSE(missing_key.has_value());
  EXPECT_EQ(to_log_text(missing_key.error()),
            "failed to open registry key " + base_ + "\\absent: " + os_error_text(OsError{2}));
  EXPECT_EQ(missing_key.error(), (RegistryError{RegistryStep::OpenKey, base_ + "\\absent", OsError{2}}));

  ASSERT_TRUE(write_registry_dword(HKEY_CURRENT_USER, base_, "number", 7).has_value());
  auto missing_value = read_registry_string(HKEY_CURRENT_USER, base_, "absent");
  ASSERT_FALSE(missing_value.has_value());
  EXPECT_EQ(to_log_text(missing_value.error()), "failed to read registry value absent: " + os_error_text(OsError{2}));
  // A DWORD read as a string gets past the open and fails at the read step with 222.
  auto wrong_type = read_registry_string(HKEY_CURRENT_USER, base_, "number");
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(to_log_text(wrong_type.error()),
            "failed to read registry value number: " + os_error_text(OsError{222}));

  // A key that cannot be opened for writing: a handle that is no key.
  auto bad_root = write_registry_string(reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), "sub", "v", "x");
  ASSERT_FALSE(bad_root.has_value());
  EXPECT_EQ(to_log_text(bad_root.error()),
            "failed to open registry key sub: " + os_error_text(OsError{ERROR_INVALID_HANDLE}));

  // A value that cannot be written: a key opened for reading only.
  auto read_only = open_registry_subkey(HKEY_CURRENT_USER, base_, kRegistryReadAccess);
  ASSERT_TRUE(read_only.has_value());
  auto denied = set_registry_dword_value(read_only->get(), "v", 1);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), OsError{ERROR_ACCESS_DENIED});
}

TEST_F(RegistryTest, WriteValueErrorText) {
  // The write fails after the key opened: a value name longer than the registry allows.
  const std::string long_name(20000, 'n');
  auto result = write_registry_string(HKEY_CURRENT_USER, base_, long_name, "x");
  ASSERT_FALSE(result.has_value());
  const std::string text = to_log_text(result.error());
  EXPECT_TRUE(text.starts_with("failed to write registry value " + long_name + ": ")) << text;
  // The system part is checked only for its closing parenthesis.
  EXPECT_TRUE(text.ends_with(")"));
}

TEST_F(RegistryTest, UpdaterIdByScope) {
  const std::string build_key = unique_name("TarveloUid");
  const std::string path = updater_key_path(build_key);
  // updater_key_path puts the key under Software\<key>Update, outside base_, so that key is listed
  // for TearDown.
  cleanup_.push_back("Software\\" + build_key + "Update");

  EXPECT_FALSE(read_updater_uid(build_key, UidScope::Both).has_value());
  EXPECT_EQ(read_updater_uid(build_key, UidScope::Both).error().key_path, path);

  ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, path, "uid", "").has_value());
  ASSERT_TRUE(write_registry_string(HKEY_LOCAL_MACHINE, path, "uid", "machine-uid").has_value());
  EXPECT_EQ(read_updater_uid(build_key, UidScope::Both).value(), "machine-uid");
  EXPECT_EQ(read_updater_uid(build_key, UidScope::Machine).value(), "machine-uid");
  // Under Both, the empty user uid is passed over for the machine one; under User alone there is
  // no value.
  EXPECT_FALSE(read_updater_uid(build_key, UidScope::User).has_value());

  ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, path, "uid", "user-uid").has_value());
  // A non-empty user uid wins over the machine one.
  EXPECT_EQ(read_updater_uid(build_key, UidScope::Both).value(), "user-uid");
  EXPECT_EQ(read_updater_uid(build_key, UidScope::User).value(), "user-uid");

  // A DWORD uid is skipped like a missing one.
  ASSERT_TRUE(write_registry_dword(HKEY_CURRENT_USER, path, "uid", 5).has_value());
  EXPECT_EQ(read_updater_uid(build_key, UidScope::Both).value(), "machine-uid");
  EXPECT_FALSE(read_updater_uid(build_key, UidScope::User).has_value());

  // parse_arguments asks with the settled type only.
  auto config = parse_arguments({u"/InstallType:MACHINE"}, build_key, "C:\\i.exe", std::nullopt);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->updater_uid, "machine-uid");
  config = parse_arguments({u"/InstallType:USER"}, build_key, "C:\\i.exe", std::nullopt);
  ASSERT_TRUE(config.has_value());
  // A user install reads only the user uid, which is now a DWORD, so there is none.
  EXPECT_EQ(config->updater_uid, std::nullopt);
}

TEST(RegistryKeyOwner, PredefinedRootsAreNeverClosed) {
  // is_valid rejects predefined roots, so an owner given one never closes it and the root still
  // works after that owner is dropped.
  EXPECT_FALSE(base::UniqueHkey::is_valid(HKEY_CURRENT_USER));
  EXPECT_FALSE(base::UniqueHkey::is_valid(HKEY_LOCAL_MACHINE));
  { base::UniqueHkey root(HKEY_CURRENT_USER); }
  // Still usable after the owner dropped it.
  base::UniqueHkey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_QUERY_VALUE, key.put()), ERROR_SUCCESS);
  EXPECT_TRUE(base::UniqueHkey::is_valid(key.get()));
  // And what the lookups hand out owns an opened key the same way.
  auto opened = open_registry_subkey(HKEY_CURRENT_USER, "Software", kRegistryReadAccess);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->valid());
}

}  // namespace
}  // namespace installer

#pragma once
// Scratch folders and file helpers for the upload tests under Wine.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace upload_test {

// A fresh folder under the temporary directory, removed with its contents.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view label);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view contents);
std::string read_file(const std::filesystem::path& path);
bool file_exists(const std::filesystem::path& path);
// Last-write time in 100 ns ticks since 1601.
void set_write_ticks(const std::filesystem::path& path, std::int64_t ticks);
std::int64_t now_ticks();

// ---- The local log endpoint (upload_server.py, started by the test fixture) ----

// A path inside the server's state folder, as Wine sees it.
std::filesystem::path server_state(std::string_view relative);
std::uint16_t server_port();
// A token unique to the running test; it names the test's plan and records.
std::string test_token();
// "https://localhost:PORT/TOKEN/plan".
std::string plan_url(const std::string& token);
// Lines "FILENAME BEHAVIOUR [ARG]" for the server.
void write_plan(const std::string& token, std::string_view lines);
// What the server recorded for request n (from 1) of the token; empty when none.
std::string record_meta(const std::string& token, int n);
std::string record_raw(const std::string& token, int n);
int record_count(const std::string& token);

}  // namespace upload_test

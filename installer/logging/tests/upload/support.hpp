#pragma once
// Helpers of the upload tests: file times, and the local log endpoint's plans
// and records. Folders and files come from test_support.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace upload_test {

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

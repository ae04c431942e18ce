/*
 * Reads and writes the upload server fixture's state folder on the host: the port file it
 * publishes, the per-token plan files tests write, and the numbered request records it leaves. A
 * unique token per test keeps each test's plan and records apart.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "installer/logging/tests/upload/support.hpp"
#include "test_support/src/test_support.hpp"

namespace upload_test {

std::filesystem::path server_state(std::string_view relative) {
  return test_support::host_path(UPL_SERVER_STATE) / std::filesystem::path(relative);
}

std::uint16_t server_port() {
  std::istringstream in(test_support::read_file(server_state("ports.txt")));
  std::string name;
  int port = 0;
  // ports.txt holds name and port pairs; only the 'main' entry is used.
  while (in >> name >> port) {
    if (name == "main") return static_cast<std::uint16_t>(port);
  }
  ADD_FAILURE() << "no server port (is the upload server fixture running?)";
  // After recording the failure a port is still returned, so the caller carries on and fails on
  // its own.
  return 1;
}

std::string test_token() { return test_support::unique_name("upl"); }

std::string plan_url(const std::string& token) {
  return "https://localhost:" + std::to_string(server_port()) + "/" + token + "/plan";
}

void write_plan(const std::string& token, std::string_view lines) {
  test_support::write_file(server_state("plans") / (token + ".txt"), lines);
}

std::string record_meta(const std::string& token, int n) {
  return test_support::read_file(server_state("records") / (token + "." + std::to_string(n) + ".meta"));
}

std::string record_raw(const std::string& token, int n) {
  return test_support::read_file(server_state("records") / (token + "." + std::to_string(n) + ".raw"));
}

int record_count(const std::string& token) {
  int n = 0;
  while (test_support::file_exists(server_state("records") / (token + "." + std::to_string(n + 1) + ".meta"))) ++n;
  return n;
}

}  // namespace upload_test

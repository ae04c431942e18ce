#include <gtest/gtest.h>

#include <sstream>

#include "installer/logging/tests/upload/support.hpp"

namespace upload_test {

std::filesystem::path server_state(std::string_view relative) {
  return std::filesystem::path(std::string("Z:") + UPL_SERVER_STATE) / std::filesystem::path(relative);
}

std::uint16_t server_port() {
  std::istringstream in(read_file(server_state("ports.txt")));
  std::string name;
  int port = 0;
  while (in >> name >> port) {
    if (name == "main") return static_cast<std::uint16_t>(port);
  }
  ADD_FAILURE() << "no server port (is the upload server fixture running?)";
  return 1;
}

std::string test_token() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string t = std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                  std::to_string(GetCurrentProcessId());
  for (auto& c : t) {
    if (c == '/') c = '_';
  }
  return t;
}

std::string plan_url(const std::string& token) {
  return "https://localhost:" + std::to_string(server_port()) + "/" + token + "/plan";
}

void write_plan(const std::string& token, std::string_view lines) {
  write_file(server_state("plans") / (token + ".txt"), lines);
}

std::string record_meta(const std::string& token, int n) {
  return read_file(server_state("records") / (token + "." + std::to_string(n) + ".meta"));
}

std::string record_raw(const std::string& token, int n) {
  return read_file(server_state("records") / (token + "." + std::to_string(n) + ".raw"));
}

int record_count(const std::string& token) {
  int n = 0;
  while (upload_test::file_exists(server_state("records") / (token + "." + std::to_string(n + 1) + ".meta"))) ++n;
  return n;
}

}  // namespace upload_test

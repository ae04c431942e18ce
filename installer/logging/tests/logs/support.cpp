/*
 * Decompresses a log file with a separate Python process and parses its reply. The reply holds
 * four header lines (status, compressed stream sizes, decompressed stream sizes, trailing byte
 * count), then a "---" line, then the text of the complete streams. Paths go to the script in Unix
 * form. On Windows the call waits for the reply file itself, since the reported exit cannot be
 * relied on.
 */
#include "installer/logging/tests/logs/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support/src/test_support.hpp"

#ifndef _WIN32
#include <cstdlib>
#endif

namespace logs_test {
namespace {

// std::stoull throws on a malformed number, which ends the test with an exception.
std::size_t parse_size(const std::string& text) { return static_cast<std::size_t>(std::stoull(text)); }

std::vector<std::size_t> parse_sizes(const std::string& line) {
  std::vector<std::size_t> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) out.push_back(parse_size(word));
  return out;
}

// Runs the script on Unix paths; `output` appears whole once it is done.
void run_python(const std::string& input, const std::filesystem::path& output) {
  const std::string output_unix = test_support::unix_path(output);
#ifdef _WIN32
  std::wstring command = test_support::quote_arg(test_support::host_path(LOGS_PYTHON).wstring());
  // The script and both paths are each quoted as one argument after the interpreter.
  for (const std::string& arg : {std::string(LOGS_INFLATE_SCRIPT), input, output_unix}) {
    command += L' ';
    command += test_support::quote_arg(std::filesystem::path(arg).wstring());
  }
  // Wine may report a Unix child as ended before it is: its output, renamed
  // into place last, tells when it is done.
  (void)test_support::run_and_wait(test_support::host_path(LOGS_PYTHON), command);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 10 ms for up to 60 s.
  while (!test_support::file_exists(output) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#else
  const std::string command =
      std::string(LOGS_PYTHON) + " " + LOGS_INFLATE_SCRIPT + " '" + input + "' '" + output_unix + "'";
  // A non-zero exit status fails the call with an exception.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("python3 failed");
#endif
}

}  // namespace

Inflated python_inflate(const std::filesystem::path& file) {
  // Each call writes its reply into its own scratch folder, so it reads only that reply.
  const test_support::ScratchDir exchange("inflate");
  const std::filesystem::path result = exchange.path() / "inflated";
  run_python(test_support::unix_path(file), result);
  const std::string raw = test_support::read_file(result);
  const std::size_t body = raw.find("\n---\n");
  if (body == std::string::npos) throw std::runtime_error("unreadable python output");
  const std::vector<std::string> head = test_support::split_lines(raw.substr(0, body));
  // Exactly four header lines are required: status, sizes, lengths and trailing.
  if (head.size() != 4) throw std::runtime_error("unexpected python output");
  Inflated inflated;
  inflated.status = head[0];
  inflated.sizes = parse_sizes(head[1]);
  inflated.lengths = parse_sizes(head[2]);
  inflated.trailing = parse_size(head[3]);
  // body + 5 skips the five characters of "\n---\n", so the text starts right after the separator.
  inflated.text = raw.substr(body + 5);
  return inflated;
}

}  // namespace logs_test

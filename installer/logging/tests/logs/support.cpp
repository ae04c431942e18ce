#include "installer/logging/tests/logs/support.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace logs_test {
namespace {

// Wine shows the Unix file system as drive Z:.
std::filesystem::path from_unix(const std::string& unix_path) {
#ifdef _WIN32
  std::wstring wide = L"Z:";
  for (char c : unix_path) wide += (c == '/') ? L'\\' : static_cast<wchar_t>(c);
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(unix_path);
#endif
}

std::string to_unix(const std::filesystem::path& path) {
#ifdef _WIN32
  std::wstring wide = path.wstring();
  if (wide.size() < 2 || (wide[0] != L'Z' && wide[0] != L'z') || wide[1] != L':') {
    throw std::runtime_error("not on drive Z:");
  }
  std::string unix_path;
  for (wchar_t c : wide.substr(2)) unix_path += (c == L'\\') ? '/' : static_cast<char>(c);
  return unix_path;
#else
  return path.string();
#endif
}

std::size_t parse_size(const std::string& text) { return static_cast<std::size_t>(std::stoull(text)); }

std::vector<std::size_t> parse_sizes(const std::string& line) {
  std::vector<std::size_t> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) out.push_back(parse_size(word));
  return out;
}

void run_python(const std::string& input, const std::string& output) {
#ifdef _WIN32
  std::wstring command = L"Z:";
  for (char c : std::string(LOGS_PYTHON)) command += (c == '/') ? L'\\' : static_cast<wchar_t>(c);
  for (const std::string& arg : {std::string(LOGS_INFLATE_SCRIPT), input, output}) {
    command += L' ';
    command.append(arg.begin(), arg.end());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("cannot start python3");
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hProcess);
  // Wine may report a Unix child as ended before it is; its output is renamed into place last.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(from_unix(output)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#else
  const std::string command =
      std::string(LOGS_PYTHON) + " " + LOGS_INFLATE_SCRIPT + " '" + input + "' '" + output + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("python3 failed");
#endif
}

}  // namespace

std::filesystem::path scratch_dir(const std::string& name) {
  const std::filesystem::path dir = from_unix(std::string(LOGS_SCRATCH) + "/" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  out << content;
}

Inflated python_inflate(const std::filesystem::path& file) {
  // Test processes run in parallel: each has its own result names.
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  static int counter = 0;
  const std::filesystem::path result = from_unix(std::string(LOGS_SCRATCH) + "/inflated-" + std::to_string(pid) +
                                                 "-" + std::to_string(++counter));
  std::filesystem::remove(result);
  run_python(to_unix(file), to_unix(result));
  const std::string raw = read_file(result);
  std::filesystem::remove(result);
  const std::size_t body = raw.find("\n---\n");
  if (body == std::string::npos) throw std::runtime_error("unreadable python output");
  const std::vector<std::string> head = split_lines(raw.substr(0, body));
  if (head.size() != 4) throw std::runtime_error("unexpected python output");
  Inflated inflated;
  inflated.status = head[0];
  inflated.sizes = parse_sizes(head[1]);
  inflated.lengths = parse_sizes(head[2]);
  inflated.trailing = parse_size(head[3]);
  inflated.text = raw.substr(body + 5);
  return inflated;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace logs_test

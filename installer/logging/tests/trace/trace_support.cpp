/*
 * Checks trace file names against the closed pattern for a given number, and builds channel-name
 * suffixes from the process id and a per-process atomic counter, so concurrent test runs never
 * share channel names.
 */
#include "installer/logging/tests/trace/trace_support.hpp"

#include <atomic>
#include <regex>

#include "test_support/src/test_support.hpp"

namespace trace_test {

bool is_closed_trace_name(const std::string& name, unsigned n) {
  static const std::regex pattern("tvl_trace_([0-9]+)-[0-9a-f]{4}-[0-9a-f]{8}");
  std::smatch match;
  return std::regex_match(name, match, pattern) && match[1] == std::to_string(n);
}

std::wstring unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return L"_test_" + std::to_wstring(test_support::process_id()) + L"_" + std::to_wstring(counter++);
}

}  // namespace trace_test

#pragma once
// Shared helpers of the trace tests: scratch folders and reading what landed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace trace_test {

// An empty folder of its own for the running test, under the build's scratch
// folder (removed and made again).
std::filesystem::path fresh_folder(const std::string& tag);

// Names of the entries in `folder`, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

std::string read_bytes(const std::filesystem::path& file);

// Whether `name` is "tvl_trace_<n>-<4 hex>-<8 hex>" (closed) for the given n.
bool is_closed_trace_name(const std::string& name, unsigned n);

// A process-unique suffix for channel names, so tests can run side by side.
std::wstring unique_suffix();

#ifdef _WIN32
// Starts `exe` with `args` (already quoted as needed) and waits up to 60 s;
// the exit code, or -1 when it could not start or did not end.
long run_and_wait(const std::filesystem::path& exe, const std::wstring& args);
#endif

}  // namespace trace_test

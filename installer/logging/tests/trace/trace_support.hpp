#pragma once
// Helpers of the trace tests: trace file names and channel names. Folders,
// files and processes come from test_support.
#include <string>

namespace trace_test {

// Whether `name` is "tvl_trace_<n>-<4 hex>-<8 hex>" (closed) for the given n.
bool is_closed_trace_name(const std::string& name, unsigned n);

// A process-unique suffix for channel names, so tests can run side by side.
std::wstring unique_suffix();

}  // namespace trace_test

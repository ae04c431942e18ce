#pragma once
// Inside an upload pass: what the portable part (uploader_pass.cpp) shares
// with the part that posts the files, which exists per platform.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/logging/src/net/http.hpp"
#include "installer/logging/src/net/runtime.hpp"
#include "installer/logging/src/uploader.hpp"

namespace logging::pass {

// A duration for timers, capped far beyond any real limit.
std::chrono::steady_clock::duration to_steady(Duration d);

// An error outcome.
inline UploadOutcome failed(UploadError error) { return base::unexpected(std::move(error)); }

// Posts each file on its own, runs the runtime until every outcome is
// reported and every callback task has finished.
void post_files(const Uploader& uploader, net::Runtime& runtime, std::vector<std::filesystem::path> paths,
                const net::Target& target, const std::string& content_type);

}  // namespace logging::pass

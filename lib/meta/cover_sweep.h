// Sweeping the shared cover cache: each library publishes the keys it uses in
// "libraries/<id>.txt"; a sweep deletes the covers and thumbnails no recent
// list names, stale ".partial-" files, and the oldest unreferenced covers
// while the cache is above its size cap.
//   auto report = cover_cache_sweep(root, library_id, keys, std::chrono::system_clock::now());
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::meta {

struct SweepReport {
  std::uint64_t removed_files = 0;
  std::uint64_t removed_bytes = 0;
  std::uint64_t remaining_bytes = 0;  // key files left: referenced and unevicted ones
};

// Receives one line per list that the sweep could not take in whole.
using SweepDiagnostic = std::function<void(const std::string& line)>;

// Publishes the library's list, then deletes what no list protects.
// Nothing (and no cache file touched) when: the id is not 1-64 hexadecimal
// digits; "libraries" or its "since" marker cannot be made or read; the own
// list cannot be written or moved into place.
// A list of another library that cannot be read is skipped with a diagnostic;
// since its keys are unknown, no unreferenced cover is deleted in that run.
// A list holding bytes that are not UTF-8 still protects every key line in it.
[[nodiscard]] std::optional<SweepReport> cover_cache_sweep(const std::filesystem::path& root,
                                                           std::string_view library_id,
                                                           const std::vector<std::string>& keys,
                                                           std::chrono::system_clock::time_point now,
                                                           const SweepDiagnostic& diagnostic = {});

// The key of a cache file name "<64 hex digits>.<jpg|png|gif|webp>", as
// written; nothing for any other name.
[[nodiscard]] std::optional<std::string> cover_file_key(std::string_view name);

}  // namespace tarno::meta

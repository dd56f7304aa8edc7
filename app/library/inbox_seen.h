// The inbox's memory of handed-over files: (SHA-256, size) per library uid,
// plus the older global list, kept in memory and in "inbox_seen.json" in the
// data folder. Read leniently (a bad file is an empty store), written
// atomically, at most 100000 entries per list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarno::app::library {

inline constexpr std::size_t kSeenListLimit = 100'000;
inline constexpr std::string_view kSeenFileName = "inbox_seen.json";

struct SeenEntry {
  std::string sha256;
  std::uint64_t size = 0;
  auto operator<=>(const SeenEntry&) const = default;
};

struct SeenStore {
  std::set<SeenEntry> seen;  // the list from before per-library lists
  std::map<std::string, std::set<SeenEntry>> by_library;
  bool operator==(const SeenStore&) const = default;
};

[[nodiscard]] bool inbox_seen_contains(const SeenStore& store, std::string_view uid, std::string_view sha256,
                                       std::uint64_t size);
// Records in memory; the first record for a library adopts the old global list.
void inbox_seen_record(SeenStore& store, std::string_view uid, std::string_view sha256, std::uint64_t size);

// Never fails: a missing, unreadable or malformed file gives an empty store.
[[nodiscard]] SeenStore inbox_seen_read(const std::filesystem::path& data_dir);
[[nodiscard]] SeenStore inbox_seen_parse(std::string_view text);

// The file text (two-space pretty JSON, no final newline).
[[nodiscard]] std::string inbox_seen_render(const SeenStore& store);
// Creates the data folder when missing and replaces the file atomically.
// Errors: "io.write" and folder creation failures ("io.mkdir").
[[nodiscard]] base::Result<void> inbox_seen_save(const SeenStore& store, const std::filesystem::path& data_dir);

}  // namespace tarno::app::library

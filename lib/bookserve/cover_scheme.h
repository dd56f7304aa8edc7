// The "tbcover" scheme for the main window: /thumb/<64 hex> and
// /cover/<64 hex>, with a process-wide memory cache of JPEG thumbnails (at
// most 512 KiB each, 16 MiB in all, least recently used evicted) and of
// thumbnails known to be missing (at most 4096, oldest dropped). Hits and
// known misses are answered at once; the rest reads the disk.
//   if (auto quick = cover_scheme_quick(call)) respond(*quick);
//   else respond_later(cover_scheme_answer(call, locate));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "bookserve/scheme.h"

namespace tarno::bookserve {

enum class CoverSize : unsigned char { thumb, cover };

struct CoverFile {
  std::string path;
  std::string media_type;
};
// Where the image of a size and hash is stored; nothing when there is none.
using CoverLocator = std::function<std::optional<CoverFile>(CoverSize size, std::string_view hash)>;

class CoverCache {
 public:
  static constexpr std::size_t kMaxEntry = 524288;
  static constexpr std::size_t kMaxBytes = 16777216;
  static constexpr std::size_t kMaxMissing = 4096;

  // A cached thumbnail (its use recorded); nothing on a miss.
  [[nodiscard]] std::optional<std::string> hit(const std::string& hash);
  [[nodiscard]] bool known_missing(const std::string& hash);
  void insert(const std::string& hash, const std::string& bytes);
  void remember_missing(const std::string& hash);
  void clear();
  void forget_missing();
  [[nodiscard]] std::size_t bytes();

 private:
  struct Entry {
    std::string bytes;
    std::uint64_t tick = 0;
  };
  std::mutex mutex_;
  std::deque<std::string> missing_order_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_set<std::string> missing_;
  std::size_t bytes_ = 0;
  std::uint64_t tick_ = 0;
};

// The one cache of the process.
[[nodiscard]] CoverCache& cover_cache();

// (size, hash), or nothing for any other path.
[[nodiscard]] std::optional<std::pair<CoverSize, std::string>> cover_path_parse(std::string_view path);

// The answer that needs no disk: 403 for any window but "main", a cached
// thumbnail, a known-missing thumbnail. Nothing: call cover_scheme_answer.
[[nodiscard]] std::optional<SchemeAnswer> cover_scheme_quick(const SchemeCall& call, CoverCache& cache);
// The blocking part: finds and reads the file, fills the cache.
[[nodiscard]] SchemeAnswer cover_scheme_answer(const SchemeCall& call, CoverCache& cache, const CoverLocator& locate);
// Both, for callers that are already off the UI thread.
[[nodiscard]] SchemeAnswer cover_scheme_handle(const SchemeCall& call, CoverCache& cache, const CoverLocator& locate);

}  // namespace tarno::bookserve

// Bounded access to ZIP book archives (EPUB, CBZ, zipped FB2) over libzip.
// Opening checks the entry count, per-entry and total declared sizes and the
// compression ratio before anything is inflated; every read is capped again
// while inflating. Entry names are indexed exactly as decoded (UTF-8 when the
// entry says so, else code page 437); folders and symbolic links are not indexed.
//   auto file = archive_file_open(path, limits.max_file_bytes);
//   auto zip = archive_index_open(std::move(*file), limits);
//   if (auto i = zip->entry_index("META-INF/container.xml")) archive_read_entry(*zip, *i, cap);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "reader/error.h"
#include "reader/markup.h"

namespace tarno::reader {

// The limits of one book archive. Defaults are the values the metadata readers pass.
struct ArchiveLimits {
  std::uint64_t max_file_bytes = 4294967296ull;   // largest archive file
  std::uint64_t max_entries = 10000;              // most central-directory entries
  std::uint64_t max_entry_bytes = 536870912ull;   // largest declared uncompressed entry
  std::uint64_t max_total_bytes = 4294967296ull;  // largest sum of declared sizes
  std::uint64_t max_ratio = 100;                  // uncompressed / compressed
  std::uint64_t ratio_floor_bytes = 1048576;      // sizes up to this skip the ratio test
  std::uint64_t max_markup_bytes = 33554432;      // largest markup document parsed
  std::uint64_t max_path_bytes = 1024;            // longest resolved in-book path
  ParseLimits parse_limits{};                     // handed to parse_markup_tree
};

// An opened, read-only regular file and its size at open time.
struct ArchiveFile {
  std::string path;
  int fd = -1;
  std::uint64_t size = 0;
  ArchiveFile() = default;
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();
};

struct ArchiveEntry {
  std::string name;              // decoded name, exactly as in the central directory
  std::uint64_t size = 0;        // declared uncompressed size
  std::uint64_t compressed = 0;  // declared compressed size
  bool encrypted = false;        // general-purpose flag bit 0
};

namespace detail {
struct ZipHandle;
}

// An opened archive. Immutable after opening; reads are serialised internally,
// so one archive may be shared by several threads.
class BookArchive {
 public:
  BookArchive(std::unique_ptr<detail::ZipHandle> zip, std::vector<ArchiveEntry> entries,
              std::unordered_map<std::string, std::size_t> names, std::uint64_t max_ratio, std::uint64_t ratio_floor);
  BookArchive(BookArchive&&) noexcept;
  BookArchive& operator=(BookArchive&&) noexcept;
  ~BookArchive();

  [[nodiscard]] const std::vector<ArchiveEntry>& entries() const { return entries_; }
  // The index of the entry named exactly `name` (folders and links excluded).
  [[nodiscard]] std::optional<std::size_t> entry_index(std::string_view name) const;
  // The largest number of bytes entry `index` may inflate to under the ratio rule.
  [[nodiscard]] std::uint64_t entry_limit(std::size_t index) const;

  // REQUIRES: index < entries().size(). Reads up to `limit` + 1 bytes, or up
  // to `prefix` bytes when `prefix` is smaller.
  [[nodiscard]] tl::expected<std::vector<std::uint8_t>, ReaderError> read(std::size_t index, std::uint64_t limit,
                                                                          std::uint64_t prefix) const;

 private:
  [[nodiscard]] std::uint64_t initial_capacity(std::size_t index, std::uint64_t max_read) const;

  std::unique_ptr<detail::ZipHandle> zip_;
  std::vector<ArchiveEntry> entries_;
  std::unordered_map<std::string, std::size_t> names_;
  std::uint64_t max_ratio_;
  std::uint64_t ratio_floor_;
  std::unique_ptr<std::mutex> mutex_;
};

// Opens `path` read-only. io: cannot open, cannot stat, not a regular file;
// too_large: a regular file above `max_bytes`.
[[nodiscard]] tl::expected<ArchiveFile, ReaderError> archive_file_open(const std::string& path,
                                                                       std::uint64_t max_bytes);

// Reads the central directory. corrupt: not a readable ZIP, or two entries of
// one name; too_large: more than max_entries, an entry or the total above its
// cap, or an entry or the total above the ratio once past the floor.
[[nodiscard]] tl::expected<BookArchive, ReaderError> archive_index_open(ArchiveFile file, const ArchiveLimits& limits);

// The same over bytes held in memory (too_large above max_file_bytes).
[[nodiscard]] tl::expected<BookArchive, ReaderError> archive_from_bytes(std::vector<std::uint8_t> bytes,
                                                                        const ArchiveLimits& limits);

[[nodiscard]] std::optional<std::size_t> archive_entry_index(const BookArchive& archive, std::string_view name);

// Yes when any indexed name ends in ".fb2", ASCII case-insensitively.
[[nodiscard]] bool archive_has_fb2_entry(const BookArchive& archive);

// The whole entry, never more than the smaller of `cap` and the entry's ratio
// limit. too_large: declared or inflated size above that; corrupt: the entry
// cannot be opened (bad header, unsupported method, encrypted) or inflated.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, ReaderError> archive_read_entry(const BookArchive& archive,
                                                                                      std::size_t index,
                                                                                      std::uint64_t cap);

// At most the first `n` bytes of the entry, without inflating the rest.
// Errors as archive_read_entry under the ratio limit alone.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, ReaderError> archive_read_prefix(const BookArchive& archive,
                                                                                       std::size_t index,
                                                                                       std::uint64_t n);

}  // namespace tarno::reader

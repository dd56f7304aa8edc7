// The ZIP machinery of the metadata write-backs, in memory over libzip:
// opening book bytes with the entry checks every write-back shares, capped
// entry reads against one budget, and a writer whose new entries carry the
// DOS date 1980-01-01 00:00:00 and no permissions while entries taken over
// from the old archive are copied raw, without recompression.
//   auto zip = EmbedZip::open(bytes, 8192);
//   EmbedZipWriter out;  out.add_bytes("mimetype", text, ZipMethod::stored);
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meta/embed_error.h"
#include "zip/handle.h"

namespace tarno::meta {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMiB = 1048576;

// The path split at '/' and '\', empty and "." segments dropped, joined by
// '/'; nothing when a ".." segment appears.
[[nodiscard]] std::optional<std::string> archive_path_normalize(std::string_view path);

// Whether a '/'-separated segment of `path` is exactly "..".
[[nodiscard]] bool package_path_has_parent(std::string_view path);

// Whether a stored entry name ends with '/' or '\'.
[[nodiscard]] bool entry_is_folder(std::string_view name);

// What all entry reads of one call may still inflate together.
struct ReadBudget {
  std::uint64_t left = 128 * kMiB;
};

struct EmbedEntry {
  std::string name;  // decoded: UTF-8 when valid, else code page 437
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  bool encrypted = false;
};

// An opened, read-only archive over borrowed bytes.
class EmbedZip {
 public:
  // InvalidArchive: not a readable ZIP, or fewer distinct names than entries;
  // TooLarge: more than `max_entries` entries.
  [[nodiscard]] static EmbedResult<EmbedZip> open(std::span<const std::uint8_t> bytes, std::uint64_t max_entries);

  EmbedZip(EmbedZip&&) noexcept;
  EmbedZip& operator=(EmbedZip&&) noexcept;
  ~EmbedZip();

  [[nodiscard]] std::uint64_t size() const { return count_; }
  // InvalidArchive when the header cannot be read or the name not decoded.
  [[nodiscard]] EmbedResult<EmbedEntry> entry(std::uint64_t index) const;
  // The whole entry within min(cap, budget, max(100 x compressed, 1 MiB)).
  // TooLarge above that; IoFailure when reading or inflating fails;
  // InvalidArchive for an unreadable header or an encrypted entry.
  [[nodiscard]] EmbedResult<Bytes> read(std::uint64_t index, std::uint64_t cap, ReadBudget& budget) const;
  [[nodiscard]] ::zip* handle() const { return zip_.get(); }

 private:
  EmbedZip(zip::Zip zip, std::uint64_t count) : zip_(std::move(zip)), count_(count) {}
  zip::Zip zip_;
  std::uint64_t count_ = 0;
};

// The first entry (archive order) whose normalised name equals `path`
// ignoring ASCII case; nothing when absent. Errors of the entry headers and
// of the read are passed on.
[[nodiscard]] EmbedResult<std::optional<Bytes>> archive_entry_read_named(const EmbedZip& zip, std::string_view path,
                                                                         std::uint64_t cap, ReadBudget& budget);
// The same with an exact (case-sensitive) comparison and a 16 MiB cap.
[[nodiscard]] EmbedResult<std::optional<Bytes>> archive_entry_read_exact(const EmbedZip& zip, std::string_view path,
                                                                         ReadBudget& budget);

enum class ZipMethod { stored, deflated };

// A new archive in memory. Added data must stay alive until finish().
class EmbedZipWriter {
 public:
  EmbedZipWriter();
  EmbedZipWriter(const EmbedZipWriter&) = delete;
  EmbedZipWriter& operator=(const EmbedZipWriter&) = delete;
  ~EmbedZipWriter();

  // IoFailure when the archive cannot be started.
  [[nodiscard]] EmbedResult<void> start();
  // A new entry with the write-back's entry options. Errors: IoFailure or StorageFull.
  [[nodiscard]] EmbedResult<void> add_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                            ZipMethod method);
  // Takes a text over; it lives as long as the writer.
  [[nodiscard]] EmbedResult<void> add_text(const std::string& name, std::string text, ZipMethod method);
  // Entry `index` of `from` under `name`: compressed data, method and time as they are.
  [[nodiscard]] EmbedResult<void> add_raw(const EmbedZip& from, std::uint64_t index, const std::string& name);
  // The archive's bytes. Errors: IoFailure or StorageFull.
  [[nodiscard]] EmbedResult<Bytes> finish();

 private:
  zip::Zip zip_;
  zip::Source buffer_;
  std::deque<std::string> texts_;
};

}  // namespace tarno::meta

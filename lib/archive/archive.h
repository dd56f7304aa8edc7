// The library metadata archive: a gzip-compressed compact JSON copy of a
// library's catalogue ("metadata.json.gz" in the hidden folder ".tarnobooks"),
// its in-memory records, the streaming writer and the strict reader.
// Relies on zlib and nlohmann's SAX parser; knows nothing of the database.
//
//   auto record = metadata_archive_read(root / ".tarnobooks" / "metadata.json.gz");
//   if (!record) { /* any error: treat as no archive */ }
//
// Errors are base::Error values with the store's codes: "library.corrupt",
// "library.foreign", "library.newer_version" (message "schema S, this app
// knows K"), "library.io", "library.read_only", "library.disk_full".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/guard.h"
#include "base/error.h"

namespace tarno::archive {

using base::Error;
using base::Result;

inline constexpr std::string_view kFormatWord = "tabooks-metadata";
inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::string_view kArchiveFileName = "metadata.json.gz";
// The reader stops collecting decompressed text here and parses what it has.
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 30;
// Rough bytes of records the reader may keep; above it the archive counts as
// damaged, so a small hostile file cannot make the reader exhaust memory.
inline constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{2} << 30;

enum class ContributorRole : std::uint8_t { author, translator, editor, illustrator };
enum class BookKind : std::uint8_t { book, comic };
enum class ReadingStatus : std::uint8_t { unread, reading, finished, set_aside };

struct Contributor {
  std::string name;
  ContributorRole role = ContributorRole::author;
  std::optional<std::string> sort;
  bool operator==(const Contributor&) const = default;
};

struct SeriesRef {
  std::string name;
  std::optional<double> index;
  bool operator==(const SeriesRef&) const = default;
};

struct Identifier {
  std::string type;
  std::string value;
  bool operator==(const Identifier&) const = default;
};

struct Original {
  std::string title;
  std::optional<std::string> language;
  bool operator==(const Original&) const = default;
};

// The archive's copy of a book's metadata, in the archive's own field order
// (the store keeps its own BookMeta; this one carries no database knowledge).
struct BookMeta {
  std::string title;
  std::optional<std::string> title_sort;
  std::optional<std::string> subtitle;
  std::optional<std::string> description;
  std::optional<std::string> publisher;
  std::optional<std::string> published;
  std::optional<std::uint8_t> rating;  // 1..10 when present
  bool favourite = false;
  std::vector<Contributor> authors;
  std::vector<SeriesRef> series;
  std::vector<std::string> tags;
  std::vector<std::string> languages;
  std::vector<Identifier> identifiers;
  std::optional<Original> original;
  BookKind kind = BookKind::book;
  bool operator==(const BookMeta&) const = default;
};

struct ExportReading {
  ReadingStatus status = ReadingStatus::unread;
  std::optional<double> progress;
  std::optional<std::string> last_opened_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> origin;  // "device" or "service"; none when recorded here
  std::optional<std::string> origin_id;
  std::optional<std::string> origin_name;
  std::optional<std::string> read_at;
  std::optional<std::string> started_at;
  bool operator==(const ExportReading&) const = default;
};

struct ExportAddon {
  std::string id;
  std::string at;
  bool operator==(const ExportAddon&) const = default;
};

struct ExportPosition {
  std::string locator;
  std::optional<double> fraction;
  bool operator==(const ExportPosition&) const = default;
};

struct Bookmark {
  std::string locator;
  double fraction = 0;
  std::string excerpt;
  std::string created_at;
  bool operator==(const Bookmark&) const = default;
};

struct ExportFile {
  std::string sha256;
  std::string format;
  std::int64_t size = 0;
  std::string path;  // relative to the library folder, '/'-separated; not checked here
  std::optional<ExportPosition> position;
  std::vector<Bookmark> bookmarks;
  std::optional<bool> pdf_reflowable;
  bool operator==(const ExportFile&) const = default;
};

struct ExportBook {
  std::string uid;
  BookMeta meta;
  std::string added_at;
  std::string modified_at;
  std::optional<std::string> trashed_at;
  std::optional<ExportReading> reading;
  std::map<std::string, std::string> provenance;  // field -> source word
  std::map<std::string, ExportAddon> provenance_addon;
  std::map<std::string, std::string> provenance_at;  // field -> time of the user's change
  std::optional<std::string> cover;
  std::optional<std::string> cover_fit;
  std::optional<double> sort_pos;
  std::optional<bool> comic_rtl;
  std::optional<std::int64_t> comic_pages;
  std::vector<ExportFile> files;
  bool operator==(const ExportBook&) const = default;
};

struct ExportCollection {
  std::string uid;
  std::string name;
  std::string kind;  // "manual" or "smart", as stored
  BookKind book_kind = BookKind::book;
  std::optional<std::string> query;
  std::optional<std::int64_t> cloth;
  std::optional<std::string> glyph;
  std::vector<std::string> books;  // member book uids
  bool operator==(const ExportCollection&) const = default;
};

struct ExportOtherName {
  std::string name;
  std::optional<std::string> language;
  bool operator==(const ExportOtherName&) const = default;
};

struct ExportAuthor {
  std::string name;
  std::vector<ExportOtherName> also;
  bool operator==(const ExportAuthor&) const = default;
};

struct Export {
  std::string format = std::string(kFormatWord);
  std::uint32_t version = kLayoutVersion;
  std::string library_uid;
  std::string exported_at;
  std::string app_version;
  std::vector<ExportBook> books;
  std::vector<ExportCollection> collections;
  std::vector<ExportAuthor> authors;
  bool operator==(const Export&) const = default;
};

// The words of the enumerations as the archive writes them.
[[nodiscard]] std::string_view contributor_role_text(ContributorRole role);
[[nodiscard]] std::string_view book_kind_text(BookKind kind);
[[nodiscard]] std::string_view reading_status_text(ReadingStatus status);
// The word's value, matched byte for byte; none for any other word.
[[nodiscard]] std::optional<ContributorRole> contributor_role_word(std::string_view word);
[[nodiscard]] std::optional<BookKind> book_kind_word(std::string_view word);
[[nodiscard]] std::optional<ReadingStatus> reading_status_from_word(std::string_view word);

// ---- Reading -------------------------------------------------------------

// Reads one archive file whole into its record, or one error and nothing
// else. Open failures: "library.io" (missing file included), "library.read_only",
// "library.disk_full". Damaged gzip, bad JSON or a record that breaks the rule
// set: "library.corrupt". A format word other than "tabooks-metadata":
// "library.foreign". A version above 1: "library.newer_version".
[[nodiscard]] Result<Export> metadata_archive_read(const std::filesystem::path& path);
// The same over the file's bytes already in memory.
[[nodiscard]] Result<Export> metadata_archive_read_bytes(std::string_view gzip_bytes);
// The same over uncompressed JSON text (no gzip layer).
[[nodiscard]] Result<Export> metadata_archive_parse(std::string_view json_text);

// The schema and known numbers of a "library.newer_version" error.
struct NewerVersion {
  std::int64_t schema = 0;
  std::int64_t known = 0;
};
[[nodiscard]] std::optional<NewerVersion> newer_version_of(const Error& error);

// ---- Writing -------------------------------------------------------------

// The compact JSON text of the record, ending in one line feed.
[[nodiscard]] std::string metadata_archive_json(const Export& record);
// The whole archive file's bytes (gzip of the text above), for tests and tools.
[[nodiscard]] std::string metadata_archive_gzip(const Export& record);

// What the snapshot step hands to the write step; owned by the caller.
struct ArchiveSnapshot {
  std::filesystem::path path;  // <root>/.tarnobooks/metadata.json.gz
  Export record;
  std::shared_ptr<ArchiveGuard> writer;  // keeps the guard alive past the library
  std::uint64_t generation = 0;
};

// Writes `record` to `path` through a fresh temporary file in the same folder
// (compressed, flushed to the device, renamed over the old archive, folder
// flushed), holding `guard` for the whole step. Answers false without touching
// anything when `generation` is not above the guard's last written one.
// Errors (the old archive stays whole, no temporary file is left):
// "library.read_only", "library.disk_full", "library.io".
// REQUIRES: `guard` outlives the call.
[[nodiscard]] Result<bool> metadata_archive_write(const Export& record, const std::filesystem::path& path,
                                                  ArchiveGuard& guard, std::uint64_t generation);

// Test hook: when set, the write step fails with this errno after the
// temporary file has been created, as a full disk or I/O error would.
void set_write_fault_for_tests(int errno_value);  // 0 = off

}  // namespace tarno::archive

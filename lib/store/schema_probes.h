// Which optional columns and indexes a library database has, so readers of
// an unmigrated (read-only or newer) library choose SQL that names only what
// exists: the SchemaFeatures probe, a once-filled slot for the open library,
// lazily probed per-operation flags, and the assistant text setting.
//
//   SchemaFeaturesSlot slot;                        // empty at open
//   auto features = slot.get_or_probe(db);          // probed once, then kept
//   if (features && features->books_kind) { ... }   // SQL naming books.kind
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::store {

struct SchemaFeatures {
  bool books_kind = false;             // books.kind
  bool files_has_cover = false;        // files.has_cover
  bool books_sort_pos = false;         // books.sort_pos
  bool collections_book_kind = false;  // collections.book_kind
  bool title_kind_index = false;       // index books_by_title_kind (any definition)
  bool books_rating = false;           // books.kind and books.rating
  bool live_index = false;             // books_live with its expected definition
  bool live_kind_index = false;        // books_live_kind with its expected definition
  bool favourites_kind_index = false;  // books_favourites_kind with its expected definition

  bool operator==(const SchemaFeatures&) const = default;
};

enum class SchemaFeature : std::uint8_t {
  books_kind,
  files_has_cover,
  books_sort_pos,
  collections_book_kind,
  title_kind_index,
  books_rating,
  live_index,
  live_kind_index,
  favourites_kind_index,
};

inline constexpr std::size_t kSchemaFeatureCount = 9;

// Runs the tests in field order; the first database failure stops it
// and is returned converted. Changes nothing.
[[nodiscard]] Result<SchemaFeatures> probe_schema_features(sql::Database& db);

// One test alone; a failure counts as absent.
[[nodiscard]] bool probe_schema_feature(sql::Database& db, SchemaFeature feature);

// Equality of two index definitions after lower-casing ASCII letters,
// removing every "if not exists" and every white-space character.
[[nodiscard]] bool index_definitions_match(std::string_view stored, std::string_view expected);

// The open library's features: filled by the first successful probe and kept
// for the life of the library; a failed probe leaves it empty. Safe to use
// from several threads: the first stored result wins.
class SchemaFeaturesSlot {
 public:
  [[nodiscard]] Result<SchemaFeatures> get_or_probe(sql::Database& db);
  [[nodiscard]] std::optional<SchemaFeatures> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SchemaFeatures> value_;
};

// Flags of one operation whose features are unknown: each is probed on first
// use and kept; a failing probe counts as absent. One thread only.
class LazySchemaFeatures {
 public:
  explicit LazySchemaFeatures(sql::Database& db) : db_(db) {}
  [[nodiscard]] bool has(SchemaFeature feature);

 private:
  sql::Database& db_;
  std::array<std::optional<bool>, kSchemaFeatureCount> known_;
};

// True only for a settings row "mcp_share_text" whose value is exactly "1".
[[nodiscard]] Result<bool> read_mcp_share_text(Library& library);
// Upserts "1" or "0"; "library.read_only" (changing nothing) when read-only.
[[nodiscard]] Result<void> mcp_share_text_store(Library& library, bool share);

}  // namespace tarno::store

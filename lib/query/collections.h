// The collection store: reading one collection and the members of a manual
// one, the name check, creating manual collections, adding and removing
// books and deleting collections as undoable changes, and the cleaning of a
// collection's mark (cloth colour 1-8 and one of the fixed glyph names).
//
//   auto id = collection_create(library, "To read", false);
//   auto outcome = collection_books_add(library, history, *id, {12, 40});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/error.h"
#include "store/library.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::query {

using records::UndoableOutcome;
using records::UndoHistory;
using store::Library;
using store::Result;

struct CollectionRecord {
  std::string uid;
  std::string name;
  std::string kind;  // "manual" or "smart"
  bool comic = false;
  std::optional<std::string> query;
  std::optional<std::int64_t> position;
  std::string created_at;
  std::optional<std::int64_t> cloth;
  std::optional<std::string> glyph;

  bool operator==(const CollectionRecord&) const = default;
};

// The form kept in undo entries: keys in field order, absent members null.
[[nodiscard]] nlohmann::json collection_record_to_json(const CollectionRecord& record);

inline constexpr std::size_t kCollectionNameMaxChars = 500;

// Trimmed and NFC. library.invalid "empty collection name" or
// "collection name too long" (more than 500 characters).
[[nodiscard]] Result<std::string> validate_collection_name(std::string_view name);

// None when no collection has the id.
[[nodiscard]] Result<std::optional<CollectionRecord>> collection_get(sql::Database& db, std::int64_t id);

// library.invalid "no such collection" / "smart collection".
[[nodiscard]] Result<CollectionRecord> manual_collection_get(sql::Database& db, std::int64_t id);

// None when the collection does not exist; else member ids by position, id.
[[nodiscard]] Result<std::optional<std::vector<std::int64_t>>> collection_members_read(Library& library,
                                                                                       std::int64_t id);

// A new manual collection; its id. Name errors first, then library.read_only.
[[nodiscard]] Result<std::int64_t> collection_create(Library& library, std::string_view name, bool comic);

// Undoable; see the failure list in collections.cpp.
[[nodiscard]] Result<UndoableOutcome> collection_books_add(Library& library, UndoHistory& history, std::int64_t id,
                                                           const std::vector<std::int64_t>& books);
[[nodiscard]] Result<UndoableOutcome> collection_books_remove(Library& library, UndoHistory& history, std::int64_t id,
                                                              const std::vector<std::int64_t>& books);
[[nodiscard]] Result<UndoableOutcome> collection_delete(Library& library, UndoHistory& history, std::int64_t id);

struct CollectionMark {
  std::optional<std::uint8_t> cloth;
  std::optional<std::string> glyph;
  bool operator==(const CollectionMark&) const = default;
};

// Keeps a cloth of 1..8 and a glyph that is exactly one of the glyph names.
[[nodiscard]] CollectionMark collection_mark_normalize(std::optional<std::int64_t> cloth,
                                                       const std::optional<std::string>& glyph);

}  // namespace tarno::query

// Changing collections as objects: renaming, setting the mark (cloth 1-8 and
// a known glyph, unknown stored parts kept when not replaced), creating and
// updating smart collections with their saved query, and counting which
// manual collections hold some of a set of books. Every change that writes
// is one undo entry holding the collection's record before and after.
//
//   auto made = smart_collection_create(library, library.undo(), "Reading", query, {}, {}, {});
//   auto held = collections_holding_books(reader, {4, 9});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/collections.h"
#include "query/query.h"

namespace tarno::query {

// Errors: library.read_only; the name's errors; "no such collection". The
// same name byte for byte writes nothing and records nothing.
[[nodiscard]] Result<UndoableOutcome> collection_rename(Library& library, UndoHistory& history, std::int64_t id,
                                                        std::string_view name);

// Absent parts clear the mark, except stored parts this version does not
// know, which stay. Errors: library.read_only; "no such cloth" (outside
// 1..8); "no such glyph"; "no such collection". An equal mark writes nothing.
[[nodiscard]] Result<UndoableOutcome> collection_mark_set(Library& library, UndoHistory& history, std::int64_t id,
                                                          std::optional<std::int64_t> cloth,
                                                          const std::optional<std::string>& glyph);

struct SmartCreated {
  std::int64_t id = 0;
  std::optional<std::uint64_t> command;
};

// The space is `space` when given, else the query's. Errors in order: the
// name's errors; the saved-query rules; "no such cloth"; "no such glyph";
// library.read_only; database failures (nothing kept).
[[nodiscard]] Result<SmartCreated> smart_collection_create(Library& library, UndoHistory& history,
                                                           std::string_view name, const BookQuery& query,
                                                           std::optional<BookKind> space,
                                                           std::optional<std::int64_t> cloth,
                                                           const std::optional<std::string>& glyph);

// The collection keeps its space whatever the query's kind. Errors in order:
// library.read_only; the name's errors; "no such collection"; "not a smart
// collection"; the saved-query rules. Same name and rules write nothing.
[[nodiscard]] Result<UndoableOutcome> smart_collection_update(Library& library, UndoHistory& history, std::int64_t id,
                                                              std::string_view name, const BookQuery& query);

struct CollectionHolding {
  std::int64_t collection_id = 0;
  std::int64_t count = 0;  // distinct given books it holds
  bool operator==(const CollectionHolding&) const = default;
};

// The manual collections holding at least one of the books, by id; repeats
// and ids of no book count for nothing. Empty input reads nothing.
[[nodiscard]] Result<std::vector<CollectionHolding>> collections_holding_books(sql::Database& db,
                                                                               const std::vector<std::int64_t>& ids);

}  // namespace tarno::query

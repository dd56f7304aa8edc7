// The sidebar's facets and totals for one space (books or comics): totals,
// the duplicate count, author, series, tag and collection lists with their
// counts and collation order, collection marks and stored smart queries,
// format and language counts, and the counts of items lacking a part. Only
// the sections asked for are computed; all counting happens in SQL.
//
//   QueryContext context(db, features, &collator_cache);
//   auto facets = books_facets_build(context, {FacetSection::totals}, BookKind::book);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/error.h"
#include "query/query.h"
#include "query/query_sql.h"

namespace tarno::query {

using book::BookKind;
using store::Result;

enum class FacetSection : std::uint8_t {
  totals,
  duplicates,
  authors,
  series,
  tags,
  collections,
  formats,
  languages,
  missing
};

struct FacetTotals {
  std::int64_t all = 0;
  std::int64_t trash = 0;
  std::int64_t unread = 0;
  std::int64_t reading = 0;
  std::int64_t finished = 0;
  std::int64_t set_aside = 0;
  std::int64_t favourites = 0;
  std::int64_t books_total = 0;
  std::int64_t comics_total = 0;
  std::int64_t total_across_spaces = 0;
  bool operator==(const FacetTotals&) const = default;
};

struct MissingCounts {
  std::int64_t cover = 0;
  std::int64_t description = 0;
  std::int64_t series = 0;
  std::int64_t isbn = 0;
  std::int64_t author = 0;
  std::int64_t language = 0;
  bool operator==(const MissingCounts&) const = default;
};

struct FacetEntry {
  std::int64_t id = 0;
  std::string name;
  std::string sort;
  std::int64_t count = 0;
  bool operator==(const FacetEntry&) const = default;
};

struct FacetValueCount {
  std::string value;
  std::int64_t count = 0;
  bool operator==(const FacetValueCount&) const = default;
};

struct CollectionMarkEntry {
  std::int64_t id = 0;
  std::optional<std::uint8_t> cloth;
  std::optional<std::string> glyph;
  bool operator==(const CollectionMarkEntry&) const = default;
};

struct SmartCollectionQuery {
  std::int64_t id = 0;
  std::optional<BookQuery> query;  // kind set to the space, trash false
  bool operator==(const SmartCollectionQuery&) const = default;
};

struct BookFacets {
  std::optional<FacetTotals> totals;
  std::optional<std::int64_t> duplicates;
  std::optional<std::vector<FacetEntry>> authors;
  std::optional<std::vector<FacetEntry>> series;
  std::optional<std::vector<FacetEntry>> tags;
  std::optional<std::vector<FacetEntry>> collections;
  std::optional<std::vector<CollectionMarkEntry>> collection_marks;
  std::optional<std::vector<SmartCollectionQuery>> smart_collection_queries;
  std::optional<std::vector<FacetValueCount>> formats;
  std::optional<std::vector<FacetValueCount>> languages;
  std::optional<MissingCounts> missing;
};

// The sidebar's wire form: the nine section keys, present sections only;
// totals as all, trash, unread, reading, finished, setAside, favourites,
// booksTotal, comicsTotal, totalAcrossSpaces.
[[nodiscard]] nlohmann::json book_facets_to_json(const BookFacets& facets);

// Computes `sections` in list order (a repeated section replaces its earlier
// result) for the live items of `kind`. Errors: the first failing statement,
// column or collator request; no partial result. Opens no transaction.
[[nodiscard]] Result<BookFacets> books_facets_build(QueryContext& context, const std::vector<FacetSection>& sections,
                                                    BookKind kind);

}  // namespace tarno::query

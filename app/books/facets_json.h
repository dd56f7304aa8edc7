// The sidebar's answers: the totals of a space and the whole facets reply
// (totals, duplicates, authors, series, tags, collections with their marks
// and smart queries, formats, languages, missing counts).
#pragma once

#include <nlohmann/json.hpp>

#include "query/facets.h"

namespace tarno::app::books {

// {all, trash, unread, reading, finished, setAside, favourites, booksTotal,
//  totalAcrossSpaces, comicsTotal}
[[nodiscard]] nlohmann::json totals_json(const ::tarno::query::FacetTotals& totals);

// Every member present; absent sections as 0 or []. A collection carries
// cloth and glyph (null when none), smart, and for a smart collection whose
// query reads that query in the window's form ("kind" left out in the books
// space, "comic" in the comics space; trash false).
[[nodiscard]] nlohmann::json facets_reply_json(const ::tarno::query::BookFacets& facets, ::tarno::book::BookKind space);

}  // namespace tarno::app::books

// The sidebar's facets over the library's reader pool, the sections spread
// over as many idle readers as the machine has cores for (at most three of
// the pool's four, so the book list always finds one), so that the
// whole-library scans of a large library run side by side instead of one
// after another. All readers read one snapshot of the database, so the
// totals and the lists always describe the same moment.
//
//   auto facets = books_facets_build_pooled(library.pool(), &collators, sections, BookKind::book);
#pragma once

#include <memory>
#include <vector>

#include "query/facets.h"
#include "store/reader_pool.h"

namespace tarno::query {

using book::BookKind;
using store::ReaderPool;
using store::Result;

// The same result as books_facets_build. At least one reader is waited for
// as usual; further readers are taken only when idle at once. Errors: the
// pool's ("library.busy", ...) and the first failing section's; no partial
// result.
[[nodiscard]] Result<BookFacets> books_facets_build_pooled(const std::shared_ptr<ReaderPool>& pool,
                                                           CollatorCache* collators,
                                                           const std::vector<FacetSection>& sections, BookKind kind);

}  // namespace tarno::query

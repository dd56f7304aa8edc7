// Making a library's kept sidebar counts beside its writer: right after the
// open marks them pending, a connection of their own takes its snapshot;
// the counting then runs there off the open's path, and one short write adds
// the result to what the triggers kept meanwhile.
//
//   writer: marker committed --> (writes; triggers add to the empty tables)
//   own:    tally_snapshot_begin --> tally_snapshot_count --> tally_fresh_apply
#pragma once

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::schema {

using store::Result;

// Begins the read transaction of the snapshot on `own` and checks that the
// counts are pending. REQUIRES: no write on the library since the marker.
[[nodiscard]] Result<void> tally_snapshot_begin(sql::Database& own);
// Counts the snapshot into temp tables of `own` and ends its transaction.
[[nodiscard]] Result<void> tally_snapshot_count(sql::Database& own);
// Adds the counts in one write transaction; false (nothing written) when the
// marker is gone, since the counts were made by someone else meanwhile.
[[nodiscard]] Result<bool> tally_fresh_apply(sql::Database& own);

}  // namespace tarno::schema

// Gathering the metadata archive's root record from an open library's
// database, of any schema age: optional columns and tables are probed first
// and read as NULL or empty when missing. Reads only; opens no transaction.
// Relies on the handle's own connection and its statement cache.
#pragma once

#include "archive/archive.h"
#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::upkeep {

using store::Library;
using store::Result;

// The complete record: every book (trashed ones too) with its files,
// positions and bookmarks, every collection, and the authors with other names.
// REQUIRES: the caller has the handle to itself for the whole call.
// Errors: a failing statement converted by the store ("library.io",
// "library.read_only", "library.corrupt", "library.disk_full",
// "library.internal"); a value of the wrong type in a column and a missing
// library_uid are "library.internal". Nothing partial is returned.
[[nodiscard]] Result<archive::Export> metadata_archive_gather(Library& library);

// True when books has both kind and rating: the rating column added back
// after kind, never the first schema's 0-10 one that a later step dropped.
[[nodiscard]] Result<bool> books_rating_column_exists(sql::Database& db);

}  // namespace tarno::upkeep

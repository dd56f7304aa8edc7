// The schema migration driver and the checks every writable open runs after
// it: all pending steps and the new user_version in one transaction (a
// failure leaves the database exactly as it was), the partial indexes over
// live books, and the sort language and sort-key refresh.
//
//   BEGIN IMMEDIATE --steps (version > V)--> PRAGMA user_version = last --> COMMIT
//        \______________ any failure: ROLLBACK, return the first error _____/
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/error.h"
#include "schema/migration_steps.h"
#include "sql/sql.h"

namespace tarno::schema {

using store::Result;

// Runs every step whose version is above `stored_version`, then sets
// user_version to the last step's version. REQUIRES: SQL functions registered.
[[nodiscard]] Result<void> schema_migrate(sql::Database& db, std::int64_t stored_version,
                                          std::span<const MigrationStep> steps);
// When tally_ensure counts: at once (`now`), or later beside the writer
// (`later`: it only marks the counts pending, and the caller takes the
// snapshot they are read from before its next write; see tally_fresh_sql).
enum class TallyFill : std::uint8_t { now, later };
// books_live (and books_live_kind when books has `kind`), and book_languages_code
// when that table exists, with their expected definitions; then
// search_triggers_ensure and stats_indexes_ensure; then, on a library of the current version,
// tally_ensure. True when the counts were left pending (only with `later`).
[[nodiscard]] Result<bool> library_indexes_ensure(sql::Database& db, TallyFill fill = TallyFill::now);
// The sidebar's kept counts (facet_tally, shared_keys), their triggers and
// the author-key index live outside the schema version, so that builds that
// know the same version keep sharing the library. When every one is present
// with its expected definition and the counts made, this only reads and
// returns false; otherwise it drops the ones that differ (and stray
// "facet_tally_*" triggers), creates the missing ones and counts both tables
// afresh (`now`) or marks them pending (`later`) in one savepoint, and
// returns true. REQUIRES: a writable connection on a library of the current
// version.
[[nodiscard]] Result<bool> tally_ensure(sql::Database& db, TallyFill fill = TallyFill::now);
// Brings the search-text and title-key triggers on books of a library made
// before they were guarded (they fired on every UPDATE naming the title,
// changed or not) to their guarded form, each replaced in one savepoint.
// True when one was replaced; a trigger that is missing is left to the
// migration steps.
[[nodiscard]] Result<bool> search_triggers_ensure(sql::Database& db);
// The covering indexes of the reading statistics (reading_activity_stats,
// reading_state_origin), each only when its table has every column it
// names. No schema version change: the statistics answer the same without
// them, so older builds and read-only opens simply do not use them.
[[nodiscard]] Result<void> stats_indexes_ensure(sql::Database& db);
// The triggers that rebuild a book's search text when its tag links change,
// as this build creates them: (name, CREATE TRIGGER statement).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> tag_text_triggers();
// Statements that rebuild the search text of the books whose ids the SQL
// tail `ids` ("IN (SELECT ...)") selects, as those triggers do for one book.
[[nodiscard]] std::string search_text_refresh(std::string_view ids);
// Registers the sort functions for the stored sort_language ("en" when unset).
[[nodiscard]] Result<void> sort_language_apply(sql::Database& db);
// Rebuilds stale sort keys; true when it rebuilt.
[[nodiscard]] Result<bool> sort_keys_refresh(sql::Database& db);

// Equal after lower-casing ASCII, removing "if not exists" and all white space.
[[nodiscard]] bool sql_text_equal(std::string_view a, std::string_view b);

}  // namespace tarno::schema

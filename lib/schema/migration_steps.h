// The 26 migration steps that build a library database: a table of
// {version, step} in ascending order, each step a function on the writer
// connection that returns success or the SQL error of the statement that
// failed. The migration driver runs them inside one transaction; steps 1-8
// expect the exact previous version, steps 9-26 may run again safely.
//
// REQUIRES: the tb_ SQL functions (tb_fold, tb_sort_key, tb_author_key,
// tb_sort_language, tb_collation_data) are registered on the connection.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/sql.h"

namespace tarno::schema {

using MigrationStepFn = base::Result<void> (*)(sql::Database&);

struct MigrationStep {
  int version = 0;
  MigrationStepFn run = nullptr;
};

// The table, versions 1..26 in ascending order.
[[nodiscard]] std::span<const MigrationStep> migration_steps();

// Runs, in table order, every step whose version is in (from, to]; stops at
// the first failing step and returns its error. Opens no transaction and does
// not touch user_version: that is the caller's (the driver's) work.
[[nodiscard]] base::Result<void> run_migration_steps(sql::Database& db, int from, int to);

// The stored definition of a table in sqlite_schema, or none when absent.
[[nodiscard]] base::Result<std::optional<std::string>> read_table_sql(sql::Database& db, std::string_view table);

}  // namespace tarno::schema

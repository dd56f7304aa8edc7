// Rows as JSON, for copies of rows kept to be put back later (undo steps of
// removals and merges): each column's value by its storage class, a blob as
// {"blob": "<hex>"}, NULL as null.
#pragma once

#include <nlohmann/json.hpp>

#include "sql/sql.h"

namespace tarno::sql {

// The value of column `column` of the current row.
[[nodiscard]] nlohmann::json column_json(const Statement& row, int column);
// Every column of the current row, in order.
[[nodiscard]] nlohmann::json row_json(const Statement& row);
// The statement's column names, in order.
[[nodiscard]] nlohmann::json column_names_json(const Statement& statement);

}  // namespace tarno::sql

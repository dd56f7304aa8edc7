#include "query/query_rows.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "store/library_settings.h"

namespace tarno::query {
using namespace ::tarno::store;
}  // namespace tarno::query

namespace tarno::query {
namespace {

// library.internal naming the column, its name, the expected and the found type.
LibraryError column_wrong_type(const sql::Statement& row, int column, std::string_view expected) {
  const char* name = sqlite3_column_name(row.get(), column);
  return LibraryError::internal(fmt::format("column {} ({}): expected {}, found {}", column, name ? name : "?",
                                            expected, sqlite_type_name(sqlite3_column_type(row.get(), column))));
}

}  // namespace

std::string_view sqlite_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

Result<bool> step_row(sql::Database& db, sql::Statement& statement) {
  auto row = statement.step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row;
}

Result<std::int64_t> read_count(sql::Database& db, sql::Statement& statement) {
  auto row = step_row(db, statement);
  if (!row) return fail(row.error());
  if (!*row) return fail(LibraryError::internal("count returned no row"));
  return column_integer(statement, 0);
}

Result<std::int64_t> column_integer(const sql::Statement& row, int column) {
  const int type = sqlite3_column_type(row.get(), column);
  if (type != SQLITE_INTEGER) return fail(column_wrong_type(row, column, "integer"));
  return row.column_int(column);
}

Result<std::optional<std::int64_t>> column_optional_integer(const sql::Statement& row, int column) {
  if (row.column_is_null(column)) return std::optional<std::int64_t>();
  auto value = column_integer(row, column);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<std::string> column_string(const sql::Statement& row, int column) {
  const int type = sqlite3_column_type(row.get(), column);
  if (type != SQLITE_TEXT) return fail(column_wrong_type(row, column, "text"));
  return row.column_text(column);
}

Result<std::optional<std::string>> column_optional_string(const sql::Statement& row, int column) {
  if (row.column_is_null(column)) return std::optional<std::string>();
  auto value = column_string(row, column);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<double>> column_optional_number(const sql::Statement& row, int column) {
  const int type = sqlite3_column_type(row.get(), column);
  if (type == SQLITE_NULL) return std::optional<double>();
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return fail(column_wrong_type(row, column, "number"));
  return std::optional<double>(row.column_double(column));
}

Result<int> run_changes(sql::Database& db, sql::Statement& statement) {
  if (auto done = statement.run(); !done) return fail(sql_error(db, done.error()));
  return db.changes();
}

}  // namespace tarno::query

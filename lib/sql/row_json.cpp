#include "sql/row_json.h"

#include <string_view>

#include "base/hash.h"

namespace tarno::sql {

nlohmann::json column_json(const Statement& row, int column) {
  switch (sqlite3_column_type(row.get(), column)) {
    case SQLITE_INTEGER:
      return row.column_int(column);
    case SQLITE_FLOAT:
      return row.column_double(column);
    case SQLITE_TEXT:
      return row.column_text(column);
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row.get(), column));
      const int size = sqlite3_column_bytes(row.get(), column);
      return nlohmann::json{
          {"blob", base::hex_encode(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(size)))}};
    }
    default:
      return nullptr;
  }
}

nlohmann::json row_json(const Statement& row) {
  nlohmann::json values = nlohmann::json::array();
  const int count = sqlite3_column_count(row.get());
  for (int i = 0; i < count; ++i) values.push_back(column_json(row, i));
  return values;
}

nlohmann::json column_names_json(const Statement& statement) {
  nlohmann::json names = nlohmann::json::array();
  const int count = sqlite3_column_count(statement.get());
  for (int i = 0; i < count; ++i) names.push_back(sqlite3_column_name(statement.get(), i));
  return names;
}

}  // namespace tarno::sql

// The SQL of the sidebar's kept counts: the facet_tally and shared_keys
// tables with the triggers that keep them exact, and the statements that
// fill both from the library's rows.
#pragma once

#include <string>
#include <vector>

namespace tarno::schema::detail {

// How many triggers tally_schema_sql makes, all named "facet_tally_*"; the
// readers trust the tables only while every one is there.
inline constexpr int kTallyTriggerCount = 37;

// Tables, the author-key index of the jump to a letter, and every trigger;
// all IF NOT EXISTS.
[[nodiscard]] std::string tally_schema_sql();

// One object of tally_schema_sql: its type in sqlite_schema ("table",
// "index", "trigger"), its name and its CREATE ... IF NOT EXISTS statement.
struct TallyObject {
  std::string type;
  std::string name;
  std::string sql;
};
// The objects of tally_schema_sql, in creation order (tables first).
[[nodiscard]] const std::vector<TallyObject>& tally_objects();

// Empties both tables and counts them afresh from the books and their links.
[[nodiscard]] std::string tally_fill_sql();

}  // namespace tarno::schema::detail

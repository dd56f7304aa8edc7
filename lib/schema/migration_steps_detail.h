// Pieces shared by the migration steps: the SQL of the search text and
// sort-key machinery (views and triggers), and probes of the schema in hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sql/sql.h"

namespace tarno::schema::detail {

// The search view as step 4 made it, and its final form with other names of
// authors (step 14). Each is a DROP-free CREATE VIEW statement.
[[nodiscard]] std::string search_source_view_v4();
[[nodiscard]] std::string search_source_view_final();
[[nodiscard]] std::string sort_source_view();

// The triggers of step 4 (all but those on author_names); `if_absent` adds
// IF NOT EXISTS.
[[nodiscard]] std::string search_triggers_v4();
[[nodiscard]] std::string reading_state_triggers(bool if_absent);
// The two triggers on books that keep the search text and the title key,
// each firing only when a column it reads changed (part of step 4's set).
[[nodiscard]] std::string books_text_trigger();
[[nodiscard]] std::string books_title_trigger();
[[nodiscard]] std::string author_names_triggers(bool if_absent);
// The two triggers that rebuild a book's search text when a tag link comes
// or goes (part of step 4's set), as (name, CREATE TRIGGER statement).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> tag_text_triggers();

// Statements that refresh the search text of the books whose ids the SQL
// expression `ids` (an "IN (...)" or "= x" tail) selects.
[[nodiscard]] std::string refresh_text(std::string_view ids);

// True when pragma_table_info of `table` lists `column`. A failure is an error.
[[nodiscard]] base::Result<bool> has_column(sql::Database& db, std::string_view table, std::string_view column);
// Adds a column unless present; `definition` is the text after the name.
[[nodiscard]] base::Result<bool> add_column_if_missing(sql::Database& db, std::string_view table,
                                                       std::string_view column, std::string_view definition);

// The duplicate-detection key of a title and its authors' names: the
// fold_key of the title, "|", and each author's words sorted, the authors
// sorted and de-duplicated, joined by ";". None when either part is empty.
[[nodiscard]] std::optional<std::string> match_key_of(std::string_view title, const std::vector<std::string>& authors);

}  // namespace tarno::schema::detail

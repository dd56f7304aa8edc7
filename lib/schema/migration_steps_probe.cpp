// Schema probes and the match key used by the migration steps.
#include <algorithm>

#include <fmt/format.h>

#include "schema/migration_steps_detail.h"
#include "textkey/fold.h"

namespace tarno::schema::detail {

base::Result<bool> has_column(sql::Database& db, std::string_view table, std::string_view column) {
  auto query = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  if (!query) return tl::unexpected(query.error());
  query->bind(1, table).bind(2, column);
  return query->step();
}

base::Result<bool> add_column_if_missing(sql::Database& db, std::string_view table, std::string_view column,
                                         std::string_view definition) {
  auto present = has_column(db, table, column);
  if (!present) return tl::unexpected(present.error());
  if (*present) return false;
  // Table, column and definition are fixed texts of the steps, never input.
  if (auto done = db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, definition)); !done) {
    return tl::unexpected(done.error());
  }
  return true;
}

std::optional<std::string> match_key_of(std::string_view title, const std::vector<std::string>& authors) {
  const std::string folded_title = textkey::fold_key(title);
  std::vector<std::string> keys;
  for (const std::string& name : authors) {
    const std::string folded = textkey::fold_key(name);
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= folded.size()) {
      size_t end = folded.find(' ', start);
      if (end == std::string::npos) end = folded.size();
      if (end > start) words.push_back(folded.substr(start, end - start));
      start = end + 1;
    }
    if (words.empty()) continue;
    std::sort(words.begin(), words.end());
    std::string key;
    for (const std::string& word : words) key += (key.empty() ? "" : " ") + word;
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (folded_title.empty() || keys.empty()) return std::nullopt;
  std::string out = folded_title + "|";
  for (size_t i = 0; i < keys.size(); ++i) out += (i == 0 ? "" : ";") + keys[i];
  return out;
}

}  // namespace tarno::schema::detail

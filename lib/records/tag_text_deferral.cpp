// Invariants:
//   1. At every commit the library holds its tag-link triggers exactly as
//      they were stored, and each book's search text matches its links.
//   2. Triggers are suspended only when their stored text is the one this
//      build writes, so the one rebuild in finish() does all they would do.
//   3. The notes (a temporary table and two temporary triggers) live on this
//      connection only and never reach the library file.
// Why: each tag link written re-tokenises the book's whole text into the
// trigram index from inside a trigger; for 10,000 books one statement over
// the noted books does the same work in about half the time.
#include "records/tag_text_deferral.h"

#include <fmt/format.h>

#include "schema/migration.h"
#include "store/library_settings.h"

namespace tarno::records {
namespace {

using store::exec_sql;
using store::fail;
using store::sql_error;

constexpr std::string_view kNotes =
    "CREATE TEMP TABLE IF NOT EXISTS tb_tag_text_stale(id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TRIGGER tb_tag_text_link AFTER INSERT ON main.book_tags BEGIN\n"
    "INSERT OR IGNORE INTO tb_tag_text_stale(id) VALUES (new.book_id);\nEND;\n"
    "CREATE TEMP TRIGGER tb_tag_text_unlink AFTER DELETE ON main.book_tags BEGIN\n"
    "INSERT OR IGNORE INTO tb_tag_text_stale(id) VALUES (old.book_id);\nEND;\n";
constexpr std::string_view kNotesGone =
    "DROP TRIGGER temp.tb_tag_text_link; DROP TRIGGER temp.tb_tag_text_unlink; DROP TABLE temp.tb_tag_text_stale;";

// The stored CREATE statement of a trigger of the main schema, or none.
Result<std::optional<std::string>> stored_trigger(sql::Database& db, std::string_view name) {
  auto st = db.prepare("SELECT sql FROM main.sqlite_schema WHERE type = 'trigger' AND name = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, name);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::string>();
  return st->column_optional_text(0);
}

// The stored text of a trigger has no closing semicolon.
std::string_view without_semicolon(std::string_view text) {
  while (!text.empty() && (text.back() == ';' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<TagTextDeferral> TagTextDeferral::begin(sql::Database& db, std::size_t books) {
  TagTextDeferral out;
  if (books < kTagTextDeferBooks) return out;
  std::vector<std::pair<std::string, std::string>> suspended;
  for (const auto& [name, definition] : schema::tag_text_triggers()) {
    auto stored = stored_trigger(db, name);
    if (!stored) return fail(stored.error());
    if (!*stored || !schema::sql_text_equal(without_semicolon(**stored), without_semicolon(definition)))
      return out;  // an older or other library
    suspended.emplace_back(name, **stored);
  }
  if (auto r = exec_sql(db, kNotes); !r) return fail(r.error());
  for (const auto& [name, sql] : suspended) {
    if (auto r = exec_sql(db, fmt::format("DROP TRIGGER main.{}", name)); !r) return fail(r.error());
    out.stored_.push_back(sql);
  }
  out.db_ = &db;
  return out;
}

Result<void> TagTextDeferral::finish() {
  if (!db_) return {};
  sql::Database& db = *db_;
  db_ = nullptr;
  if (auto r = exec_sql(db, schema::search_text_refresh("IN (SELECT id FROM temp.tb_tag_text_stale)")); !r) return r;
  for (const std::string& sql : stored_) {
    if (auto r = exec_sql(db, sql); !r) return r;
  }
  return exec_sql(db, kNotesGone);
}

}  // namespace tarno::records

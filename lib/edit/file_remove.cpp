#include "edit/file_remove.h"

#include <array>

#include <fmt/format.h>

#include "sql/row_json.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "records/write_meta.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

struct CapturedTable {
  std::string_view table;
  std::string_view key;
};

// Order matters: undo inserts them again in this order.
constexpr std::array<CapturedTable, 4> kCaptured{{
    {"files", "id"},
    {"file_positions", "file_id"},
    {"bookmarks", "file_id"},
    {"chapter_digests", "file_id"},
}};


// Table and column names come from kCaptured only, never from outside.
Result<nlohmann::json> table_capture(sql::Database& db, const CapturedTable& captured, std::int64_t file_id) {
  auto st = db.prepare(fmt::format("SELECT * FROM {} WHERE {} = ?1", captured.table, captured.key));
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, file_id);
  const nlohmann::json columns = sql::column_names_json(*st);
  nlohmann::json rows = nlohmann::json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    rows.push_back(sql::row_json(*st));
  }
  return nlohmann::json{{"table", captured.table}, {"column", captured.key}, {"columns", columns}, {"rows", rows}};
}

Result<std::vector<std::int64_t>> derived_ids(sql::Database& db, std::int64_t file_id) {
  auto st = db.prepare("SELECT id FROM files WHERE derived_from = ?1 ORDER BY id");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, file_id);
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return ids;
    ids.push_back(st->column_int(0));
  }
}

Result<undo_step::FileRemoved> remove_row(sql::Database& db, const FileRemoval& removal) {
  auto title = book_title_get(db, removal.book_id);
  if (!title) return fail(title.error());
  nlohmann::json record{{"title", *title ? nlohmann::json(**title) : nlohmann::json(nullptr)},
                        {"path", removal.path},
                        {"tables", nlohmann::json::array()}};
  for (const CapturedTable& captured : kCaptured) {
    auto rows = table_capture(db, captured, removal.file_id);
    if (!rows) return fail(rows.error());
    record["tables"].push_back(std::move(*rows));
  }
  auto derived = derived_ids(db, removal.file_id);
  if (!derived) return fail(derived.error());
  record["derived"] = *derived;
  auto del = db.prepare("DELETE FROM files WHERE id = ?1");
  if (!del) return fail(sql_error(db, del.error()));
  del->bind(1, removal.file_id);
  if (auto r = del->run(); !r) return fail(sql_error(db, r.error()));
  if (auto r = bump_book_revision(db, removal.book_id); !r) return fail(r.error());
  return undo_step::FileRemoved{removal.book_id, removal.file_id, removal.trash_name, std::move(record)};
}

Result<std::vector<ChangedBook>> changed_books(sql::Database& db, const std::vector<UndoStep>& steps) {
  std::vector<ChangedBook> changed;
  for (const auto& [book_id, kind] : undo_steps_book_changes(steps)) {
    auto st = db.prepare("SELECT revision FROM books WHERE id = ?1");
    if (!st) return fail(sql_error(db, st.error()));
    st->bind(1, book_id);
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (*row) changed.push_back(ChangedBook{book_id, st->column_int(0), kind});
  }
  return changed;
}

}  // namespace

std::string trash_name_new(std::int64_t file_id) { return fmt::format("{}-{}", file_id, random_hex(8)); }

Result<std::optional<std::string>> book_title_get(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare("SELECT title FROM books WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::string>();
  return st->column_optional_text(0);
}

Result<UndoableOutcome> book_file_remove(Library& library, UndoHistory& history, const FileRemoval& removal) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  sql::Database& db = library.writer();
  std::vector<UndoStep> steps;
  UndoableOutcome outcome;
  auto work = [&]() -> Result<void> {
    auto step = remove_row(db, removal);
    if (!step) return fail(step.error());
    steps.emplace_back(std::move(*step));
    auto changed = changed_books(db, steps);
    if (!changed) return fail(changed.error());
    outcome.changed = std::move(*changed);
    return {};
  };
  if (auto r = run_in_transaction(db, work); !r) return fail(r.error());
  library.archive_needs_writing = true;
  outcome.command = undo_record(history, UndoAction::remove_format, {}, std::move(steps));
  return outcome;
}

}  // namespace tarno::edit

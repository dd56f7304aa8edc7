#include "edit/file_remove.h"

#include <array>

#include <fmt/format.h>

#include "sql/row_json.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "records/write_meta.h"
#include "edit/trash_clean.h"
#include "edit/trash_empty.h"
#include "store/trash_files.h"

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

namespace {

struct FileRow {
  std::int64_t book_id = 0;
  std::string path;
  bool original = true;
};

Result<FileRow> file_row_read(sql::Database& db, std::int64_t file_id) {
  auto st = db.prepare("SELECT book_id, path, derived_from FROM files WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, file_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::book_not_found());
  return FileRow{st->column_int(0), st->column_text(1), st->column_is_null(2)};
}

Result<std::int64_t> originals_count(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare("SELECT count(*) FROM files WHERE book_id = ?1 AND derived_from IS NULL");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return st->column_int(0);
}

}  // namespace

Result<UndoableOutcome> format_file_remove(Library& library, UndoHistory& history, std::int64_t file_id) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  sql::Database& db = library.writer();
  auto row = file_row_read(db, file_id);
  if (!row) return fail(row.error());
  if (row->original) {
    auto originals = originals_count(db, row->book_id);
    if (!originals) return fail(originals.error());
    if (*originals < 2) return fail(LibraryError::invalid("sole original file"));
  }
  auto located = library_file_path_check(library.root, row->path);
  if (!located) return fail(located.error());

  FileRemoval removal{file_id, row->book_id, row->path, std::nullopt};
  std::optional<std::filesystem::path> moved_to;
  if (*located) {
    const auto folder = trash_folder(library.root);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(library_error_from_io(ec));
    removal.trash_name = trash_name_new(file_id);
    moved_to = folder / *removal.trash_name;
    std::filesystem::rename(**located, *moved_to, ec);
    if (ec) return fail(library_error_from_io(ec));
  }
  auto outcome = book_file_remove(library, history, removal);
  if (!outcome) {
    if (moved_to) {
      std::error_code ignored;
      std::filesystem::rename(*moved_to, **located, ignored);
    }
    return fail(outcome.error());
  }
  if (moved_to) library_folders_prune(library.root, row->path);
  clean_trash_folder(library.root, history);
  return outcome;
}

}  // namespace tarno::edit

// Renames by id with their clash rule, and deleting tags.
//
// Invariants:
//   1. Two rows of one name table never share a key: a rename that would
//      give a row another row's key is a merge into that row instead, and
//      the row kept keeps its own spelling.
//   2. Name rows are never deleted; a row left on no book stays stored.
//   3. Nothing is written before every id has been read.
#include "edit/name_organize.h"

#include <algorithm>

#include "edit/name_merge.h"
#include "edit/name_rename.h"
#include "edit/tag_merge.h"
#include "records/layout.h"
#include "records/names.h"
#include "records/other_names.h"
#include "records/person_names.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::edit {
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

constexpr std::size_t kMaxTagIds = 10000;

UndoableOutcome outcome_of(EditOutcome edit) { return UndoableOutcome{edit.command, std::move(edit.changed)}; }

// The first other row of `select` (?1 key, ?2 id); none when no row.
Result<std::optional<std::int64_t>> other_row_with_key(sql::Database& db, std::string_view select,
                                                       const std::string& key, std::int64_t id) {
  auto st = prepare_cached(db, select);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(key)).bind(2, id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int(0));
}

// The first other author stored "Last, First" whose natural form has `key`.
Result<std::optional<std::int64_t>> author_with_natural_key(sql::Database& db, const std::string& key,
                                                            std::int64_t id) {
  auto st = prepare_cached(db, "SELECT id, name FROM authors WHERE id != ?1 AND instr(name, ',') > 0 ORDER BY id");
  if (!st) return fail(st.error());
  st->bind(1, id);
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return std::optional<std::int64_t>();
    if (name_fold(natural_person_name(st->column_text(1))) == key)
      return std::optional<std::int64_t>(st->column_int(0));
  }
}

// One statement renaming a row on no book; the archive is written again.
Result<UndoableOutcome> rename_row_alone(Library& library, std::string_view update, std::int64_t id,
                                         const std::string& name, const std::string& key) {
  sql::Database& db = library.writer();
  auto st = prepare_cached(db, update);
  if (!st) return fail(st.error());
  st->bind(1, id).bind(2, std::string_view(name)).bind(3, std::string_view(key));
  if (auto done = st->run(); !done) return fail(sql_error(db, done.error()));
  library.archive_needs_writing = true;
  return UndoableOutcome{};
}

struct PersonOrSeries {
  std::string_view empty_text;
  std::string_view clash_select;
  std::string_view update_alone;
  bool natural_rule = false;
  Result<NameAndSort> (*name_read)(sql::Database&, std::int64_t);
  Result<std::vector<std::int64_t>> (*book_ids)(sql::Database&, const std::vector<std::int64_t>&);
  Result<UndoableOutcome> (*merge)(Library&, UndoHistory&, const std::vector<std::int64_t>&, std::int64_t);
  Result<UndoableOutcome> (*rename)(Library&, UndoHistory&, const std::vector<std::int64_t>&, RenameRequest);
};

const PersonOrSeries kAuthors{"empty author name",
                              "SELECT id FROM authors WHERE name_key = ?1 AND id != ?2",
                              "UPDATE authors SET name = ?2, sort = NULL, name_key = ?3 WHERE id = ?1",
                              true,
                              author_name_read,
                              author_book_ids_read,
                              author_merge_store,
                              author_rename_store};
const PersonOrSeries kSeries{"empty series name",
                             "SELECT id FROM series WHERE name_key = ?1 AND id != ?2",
                             "UPDATE series SET name = ?2, sort = NULL, name_key = ?3 WHERE id = ?1",
                             false,
                             series_name_read,
                             series_book_ids_read,
                             series_merge_store,
                             series_rename_store};

Result<UndoableOutcome> person_or_series_rename(Library& library, UndoHistory& history, const PersonOrSeries& table,
                                                std::int64_t id, std::string_view typed) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  const std::string name = trim_nfc(typed);
  if (name.empty()) return fail(LibraryError::invalid(std::string(table.empty_text)));
  sql::Database& db = library.writer();
  auto stored = table.name_read(db, id);
  if (!stored) return fail(stored.error());
  const std::string key = name_fold(name);
  auto clash = other_row_with_key(db, table.clash_select, key, id);
  if (!clash) return fail(clash.error());
  if (!*clash && table.natural_rule) {
    clash = author_with_natural_key(db, key, id);
    if (!clash) return fail(clash.error());
  }
  if (*clash) return table.merge(library, history, {id}, **clash);
  if (name == stored->name) return UndoableOutcome{};
  auto books = table.book_ids(db, {id});
  if (!books) return fail(books.error());
  if (books->empty()) return rename_row_alone(library, table.update_alone, id, name, key);
  auto keep = read_keep_in_order(library);
  if (!keep) return fail(keep.error());
  RenameRequest request{id, name, stored->name, stored->sort, key, *keep, library.fallback_names, now_timestamp()};
  return table.rename(library, history, *books, std::move(request));
}

}  // namespace

Result<UndoableOutcome> tag_rename(Library& library, UndoHistory& history, std::int64_t id, std::string_view typed) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  const std::string name = trim_nfc(typed);
  if (name.empty()) return fail(LibraryError::invalid("empty tag name"));
  sql::Database& db = library.writer();
  auto stored = tag_name_read(db, id);
  if (!stored) return fail(stored.error());
  const std::string key = name_fold(name);
  auto clash = other_row_with_key(db, "SELECT id FROM tags WHERE name_key = ?1 AND id != ?2", key, id);
  if (!clash) return fail(clash.error());
  if (*clash) {
    auto merged = tags_merge_into(library, history, UndoAction::tag_rename, {id}, **clash);
    if (!merged) return fail(merged.error());
    return outcome_of(std::move(*merged));
  }
  if (name == *stored) return UndoableOutcome{};
  auto books = books_with_tags(db, {id});
  if (!books) return fail(books.error());
  if (books->empty())
    return rename_row_alone(library, "UPDATE tags SET name = ?2, name_key = ?3 WHERE id = ?1", id, name, key);
  return tag_rename_store(library, history, *books, TagRenameRequest{id, name, *stored, key});
}

Result<UndoableOutcome> tags_delete(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (ids.size() > kMaxTagIds) return fail(LibraryError::invalid("too many tags"));
  std::vector<std::int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  sql::Database& db = library.writer();
  MetaEdit edit;
  for (std::int64_t id : sorted) {
    auto name = tag_name_read(db, id);
    if (!name) return fail(name.error());
    edit.tags_remove.push_back(std::move(*name));
  }
  auto books = books_with_tags(db, sorted);
  if (!books) return fail(books.error());
  if (books->empty()) return UndoableOutcome{};
  auto edited = edit_book_as_user(library, history, UndoAction::tag_delete, *books, edit);
  if (!edited) return fail(edited.error());
  return outcome_of(std::move(*edited));
}

Result<UndoableOutcome> author_rename(Library& library, UndoHistory& history, std::int64_t id, std::string_view name) {
  return person_or_series_rename(library, history, kAuthors, id, name);
}

Result<UndoableOutcome> series_rename(Library& library, UndoHistory& history, std::int64_t id, std::string_view name) {
  return person_or_series_rename(library, history, kSeries, id, name);
}

}  // namespace tarno::edit

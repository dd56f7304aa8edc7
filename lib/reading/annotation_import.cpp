#include "reading/annotation_import.h"

#include <algorithm>
#include <map>

#include <sqlite3.h>
#include <unicode/utf8.h>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "records/names.h"
#include "records/undo.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/time_text.h"
#include "textkey/unicode_text.h"

namespace tarno::reading {
namespace {

std::string lower_nfc(std::string_view text) {
  const std::string composed = textkey::detail::to_utf8(textkey::detail::to_nfc_utf16(text));
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(composed.data());
  const auto n = static_cast<std::int32_t>(composed.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    textkey::detail::lower_full(c < 0 ? 0xFFFD : c, [&](UChar32 l) { textkey::detail::append_utf8(out, l); });
  }
  return out;
}

// Runs `sql` (book ids as JSON in ?1) and adds (column 0, key of the row) to `out`.
template <class F>
Result<BookKeys> keys_read(sql::Database& db, const std::vector<std::int64_t>& ids, std::string_view sql, F key) {
  BookKeys out;
  if (ids.empty()) return out;
  auto table = annotations_table_exists(db);
  if (!table) return tl::unexpected(table.error());
  if (!*table) return out;
  auto st = query::prepare_query(db, sql);
  if (!st) return tl::unexpected(st.error());
  st->bind(1, records::ids_json(ids));
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    auto k = key(*st);
    if (!k) return tl::unexpected(k.error());
    out.emplace(st->column_int(0), std::move(*k));
  }
}

Result<bool> book_live(sql::Database& db, std::int64_t id) {
  auto st = query::prepare_query(db, "SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1 AND trashed_at IS NULL)");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, id);
  auto n = query::read_count(db, *st);
  st->reset();
  if (!n) return tl::unexpected(n.error());
  return *n != 0;
}

}  // namespace

std::string annotation_match_key(std::string_view excerpt, std::string_view note, std::string_view chapter) {
  std::string key = lower_nfc(excerpt);
  key.push_back('\0');
  key += lower_nfc(annotation_line_clean(note, kNoteChars));
  key.push_back('\0');
  key += lower_nfc(annotation_line_clean(chapter, kChapterChars));
  return key;
}

Result<BookKeys> annotation_texts_read(sql::Database& db, const std::vector<std::int64_t>& ids) {
  return keys_read(db, ids,
                   "SELECT book_id, text_excerpt, note, chapter FROM annotations "
                   "WHERE book_id IN (SELECT value FROM json_each(?1))",
                   [](const sql::Statement& st) -> Result<std::string> {
                     auto e = query::column_string(st, 1);
                     auto n = query::column_string(st, 2);
                     auto c = query::column_string(st, 3);
                     if (!e) return tl::unexpected(e.error());
                     if (!n) return tl::unexpected(n.error());
                     if (!c) return tl::unexpected(c.error());
                     return annotation_match_key(*e, *n, *c);
                   });
}

Result<BookKeys> annotation_external_keys_read(sql::Database& db, const std::vector<std::int64_t>& ids) {
  return keys_read(db, ids,
                   "SELECT book_id, external_key FROM annotations WHERE external_key IS NOT NULL "
                   "AND book_id IN (SELECT value FROM json_each(?1))",
                   [](const sql::Statement& st) { return query::column_string(st, 1); });
}

Result<std::uint64_t> annotation_count_read(sql::Database& db, std::int64_t book_id) {
  auto table = annotations_table_exists(db);
  if (!table) return tl::unexpected(table.error());
  if (!*table) return std::uint64_t{0};
  auto st = query::prepare_query(db, "SELECT count(*) FROM annotations WHERE book_id = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  auto n = query::read_count(db, *st);
  st->reset();
  if (!n) return tl::unexpected(n.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, *n));
}

Result<std::vector<CandidateBook>> clipping_candidates_read(sql::Database& db) {
  auto st = query::prepare_query(db,
                                 "SELECT b.id, b.title, COALESCE((SELECT group_concat(name, char(31)) FROM (SELECT "
                                 "a.name AS name FROM book_authors ba "
                                 "JOIN authors a ON a.id = ba.author_id WHERE ba.book_id = b.id AND ba.role = 'author' "
                                 "ORDER BY ba.position)), '') "
                                 "FROM books b WHERE b.trashed_at IS NULL");
  if (!st) return tl::unexpected(st.error());
  std::vector<CandidateBook> out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    CandidateBook b;
    b.id = st->column_int(0);
    b.title = st->column_text(1);
    const std::string names = st->column_text(2);
    std::size_t start = 0;
    while (!names.empty() && start <= names.size()) {
      const std::size_t end = std::min(names.find('\x1F', start), names.size());
      b.authors.push_back(names.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(b));
  }
}

Result<AnnotationImportOutcome> annotations_import(store::Library& library, std::vector<IncomingAnnotation> records) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  sql::Database& db = library.writer();
  if (auto begun = store::exec_sql(db, "BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  AnnotationImportOutcome out;
  records::undo_step::AnnotationsChanged step;
  auto body = [&]() -> Result<void> {
    std::vector<std::int64_t> books;
    for (const auto& r : records) books.push_back(r.book_id);
    std::sort(books.begin(), books.end());
    books.erase(std::unique(books.begin(), books.end()), books.end());
    auto external = annotation_external_keys_read(db, books);
    if (!external) return tl::unexpected(external.error());
    auto texts = annotation_texts_read(db, books);
    if (!texts) return tl::unexpected(texts.error());
    std::map<std::int64_t, std::uint64_t> counts;  // live books only
    for (std::int64_t id : books) {
      auto live = book_live(db, id);
      if (!live) return tl::unexpected(live.error());
      if (!*live) continue;
      auto n = annotation_count_read(db, id);
      if (!n) return tl::unexpected(n.error());
      counts[id] = *n;
    }
    std::vector<std::int64_t> touched;
    for (IncomingAnnotation& r : records) {
      auto count = counts.find(r.book_id);
      if (count == counts.end()) continue;
      Annotation a;
      a.book_id = r.book_id;
      a.text_excerpt = annotation_line_clean(r.text_excerpt, kExcerptChars);
      a.note = annotation_text_clean(r.note);
      if (a.text_excerpt.empty() && a.note.empty()) continue;
      auto key = annotation_external_key_check(r.external_key);
      if (!key) return tl::unexpected(key.error());
      if (*key && external->contains({r.book_id, **key})) {
        ++out.duplicates;
        continue;
      }
      a.chapter = annotation_line_clean(r.chapter, kChapterChars);
      std::string match = annotation_match_key(a.text_excerpt, a.note, a.chapter);
      if (texts->contains({r.book_id, match})) {
        ++out.duplicates;
        continue;
      }
      if (count->second >= static_cast<std::uint64_t>(kMaxAnnotationsPerBook)) continue;
      a.context_before = annotation_line_clean(r.context_before, kContextChars);
      a.context_after = annotation_line_clean(r.context_after, kContextChars);
      auto cfi = annotation_cfi_check(r.cfi);
      if (!cfi) return tl::unexpected(cfi.error());
      a.cfi = *cfi;
      a.external_key = *key;
      a.file_id = r.file_id;
      a.color = annotation_color_parse(r.color);
      a.source = annotation_source_parse(r.source);
      a.created_at = r.created_at && store::is_utc_timestamp(*r.created_at) ? *r.created_at : store::now_timestamp();
      a.updated_at = a.created_at;
      auto insert = query::prepare_query(
          db,
          "INSERT INTO annotations(book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, "
          "chapter, source, external_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
          "?11, "
          "?12, ?13)");
      if (!insert) return tl::unexpected(insert.error());
      insert->bind(1, a.book_id).bind(2, a.file_id).bind(3, a.cfi).bind(4, a.text_excerpt).bind(5, a.context_before);
      insert->bind(6, a.context_after).bind(7, a.color).bind(8, a.note).bind(9, a.chapter).bind(10, a.source);
      insert->bind(11, a.external_key).bind(12, a.created_at).bind(13, a.updated_at);
      if (auto ran = query::run_changes(db, *insert); !ran) return tl::unexpected(ran.error());
      a.id = db.last_insert_rowid();
      ++count->second;
      if (*key) external->emplace(r.book_id, **key);
      texts->emplace(r.book_id, std::move(match));
      if (std::find(touched.begin(), touched.end(), r.book_id) == touched.end()) touched.push_back(r.book_id);
      ++out.imported;
      step.changes.push_back({a.id, a.book_id, std::nullopt, undo::annotation_row_to_json(a)});
    }
    out.books = touched.size();
    for (std::int64_t id : touched) {
      auto st = query::prepare_query(db, "UPDATE books SET revision = revision + 1 WHERE id = ?1 RETURNING revision");
      if (!st) return tl::unexpected(st.error());
      st->bind(1, id);
      auto revision = query::read_count(db, *st);
      st->reset();
      if (!revision) return tl::unexpected(revision.error());
      out.changed.emplace_back(id, *revision);
    }
    return store::exec_sql(db, "COMMIT");
  };
  auto done = body();
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (!done) return tl::unexpected(done.error());
  if (step.changes.empty()) return out;
  library.archive_needs_writing = true;
  out.command = records::undo_record(library.undo(), records::UndoAction::clippings_import, {}, {std::move(step)});
  return out;
}

}  // namespace tarno::reading

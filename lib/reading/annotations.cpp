// Invariants of the annotation writers:
//  1. Every stored text went through the clean-ups below; nothing is stored
//     that an equal later write would store differently.
//  2. A change runs in one write transaction:
//       BEGIN IMMEDIATE -> body (rows + revision bump) -> revision read -> COMMIT
//       -> archive mark -> undo_record
//     Any failure before COMMIT rolls back and records nothing.
//  3. A book's modified_at never changes for an annotation; only its revision.
#include "reading/annotations.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "query/query.h"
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

constexpr std::string_view kColumns =
    "id, book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, source, "
    "external_key, created_at, updated_at";
constexpr std::array<std::string_view, 4> kColorWords = {"amber", "sage", "slate", "rose"};
constexpr std::array<std::string_view, 5> kSourceWords = {"reader", "kobo", "kindle", "koreader", "pocketbook"};

bool invisible(UChar32 c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls `each(c)` per character; bytes that are no UTF-8 become U+FFFD.
template <class F>
void for_each_char(std::string_view text, F each) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (!each(c < 0 ? 0xFFFD : c)) return;
  }
}

std::string nfc(const std::string& text) { return textkey::detail::to_utf8(textkey::detail::to_nfc_utf16(text)); }

std::string parse_word(std::string_view text, std::span<const std::string_view> words) {
  std::string lower(query::trim_white_space(text));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view w : words)
    if (w == lower) return lower;
  return std::string(words.front());
}

Result<std::optional<std::string>> position_check(const std::optional<std::string>& text, std::size_t max_bytes,
                                                  const char* message) {
  if (!text) return std::optional<std::string>();
  std::string_view t = query::trim_white_space(*text);
  if (t.empty()) return std::optional<std::string>();
  bool bad = t.size() > max_bytes;
  for_each_char(t, [&](UChar32 c) {
    bad = bad || control(c);
    return !bad;
  });
  if (bad) return tl::unexpected(store::LibraryError::invalid(message));
  return std::optional<std::string>(std::string(t));
}

Result<Annotation> row_read(const sql::Statement& st) {
  Annotation a;
  auto id = query::column_integer(st, 0);
  auto book = query::column_integer(st, 1);
  auto file = query::column_optional_integer(st, 2);
  auto cfi = query::column_optional_string(st, 3);
  auto key = query::column_optional_string(st, 11);
  if (!id) return tl::unexpected(id.error());
  if (!book) return tl::unexpected(book.error());
  if (!file) return tl::unexpected(file.error());
  if (!cfi) return tl::unexpected(cfi.error());
  if (!key) return tl::unexpected(key.error());
  a.id = *id;
  a.book_id = *book;
  a.file_id = *file;
  a.cfi = *cfi;
  a.external_key = *key;
  std::string* texts[] = {&a.text_excerpt, &a.context_before, &a.context_after, &a.color,
                          &a.note,         &a.chapter,        &a.source};
  for (int i = 0; i < 7; ++i) {
    auto text = query::column_string(st, 4 + i);
    if (!text) return tl::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  for (int i = 12; i < 14; ++i) {
    auto text = query::column_string(st, i);
    if (!text) return tl::unexpected(text.error());
    (i == 12 ? a.created_at : a.updated_at) = std::move(*text);
  }
  a.color = annotation_color_parse(a.color);
  a.source = annotation_source_parse(a.source);
  return a;
}

Result<bool> exists(sql::Database& db, std::string_view sql, std::int64_t a, std::optional<std::int64_t> b = {}) {
  auto st = query::prepare_query(db, sql);
  if (!st) return tl::unexpected(st.error());
  st->bind(1, a);
  if (b) st->bind(2, *b);
  auto n = query::read_count(db, *st);
  st->reset();
  if (!n) return tl::unexpected(n.error());
  return *n != 0;
}

Result<std::int64_t> revision_bump(sql::Database& db, std::int64_t book_id) {
  auto st = query::prepare_query(db, "UPDATE books SET revision = revision + 1 WHERE id = ?1 RETURNING revision");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  auto revision = query::read_count(db, *st);
  st->reset();
  return revision;
}

struct Body {
  std::optional<Annotation> annotation;
  std::optional<records::undo_step::AnnotationChange> change;
};

// The common frame of the three writers (invariant 2).
template <class F>
Result<AnnotationChangeResult> change_frame(store::Library& library, F body) {
  sql::Database& db = library.writer();
  if (auto begun = store::exec_sql(db, "BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  Result<Body> done = body(db);
  std::optional<std::pair<std::int64_t, std::int64_t>> changed;
  if (done && done->change) {
    auto revision = revision_bump(db, done->change->book_id);
    if (!revision)
      done = tl::unexpected(revision.error());
    else
      changed.emplace(done->change->book_id, *revision);
  }
  if (done) {
    if (auto c = store::exec_sql(db, "COMMIT"); !c) done = tl::unexpected(c.error());
  }
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (!done) return tl::unexpected(done.error());
  AnnotationChangeResult out;
  out.annotation = std::move(done->annotation);
  if (!done->change) return out;
  library.archive_needs_writing = true;
  records::undo_step::AnnotationsChanged step;
  step.changes.push_back(std::move(*done->change));
  out.command = records::undo_record(library.undo(), records::UndoAction::annotations, {}, {std::move(step)});
  out.changed.push_back(*changed);
  return out;
}

}  // namespace

std::string annotation_color_parse(std::string_view text) { return parse_word(text, kColorWords); }
std::string annotation_source_parse(std::string_view text) { return parse_word(text, kSourceWords); }
bool annotation_color_known(std::string_view word) {
  return std::find(kColorWords.begin(), kColorWords.end(), word) != kColorWords.end();
}

std::string annotation_line_clean(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  bool pending = false;
  for_each_char(text, [&](UChar32 c) {
    if (invisible(c)) return true;
    if (u_isUWhiteSpace(c) || control(c)) {
      pending = count > 0;
      return true;
    }
    if (pending) {
      if (count + 1 >= limit) return false;  // the space would fill the limit: end without it
      out.push_back(' ');
      ++count;
      pending = false;
    }
    if (count >= limit) return false;
    textkey::detail::append_utf8(out, c);
    ++count;
    return true;
  });
  return nfc(out);
}

std::string annotation_text_clean(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines.push_back(text[i]);
    }
  }
  std::string kept;
  std::size_t count = 0;
  for_each_char(lines, [&](UChar32 c) {
    if (invisible(c) || (control(c) && c != '\t' && c != '\n')) return true;
    if (count == kNoteChars) return false;
    textkey::detail::append_utf8(kept, c);
    ++count;
    return true;
  });
  return nfc(std::string(query::trim_white_space(kept)));
}

Result<std::optional<std::string>> annotation_cfi_check(const std::optional<std::string>& text) {
  return position_check(text, kCfiBytes, "annotation cfi");
}

Result<std::optional<std::string>> annotation_external_key_check(const std::optional<std::string>& text) {
  return position_check(text, kExternalKeyBytes, "annotation external key");
}

Result<bool> annotations_table_exists(sql::Database& db) {
  auto st =
      query::prepare_query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'annotations' LIMIT 1");
  if (!st) return tl::unexpected(st.error());
  auto row = query::step_row(db, *st);
  st->reset();
  return row;
}

Result<std::vector<Annotation>> annotations_of_book(sql::Database& db, std::int64_t book_id) {
  std::vector<Annotation> out;
  auto table = annotations_table_exists(db);
  if (!table) return tl::unexpected(table.error());
  if (!*table) return out;
  auto st = query::prepare_query(
      db, fmt::format("SELECT {} FROM annotations WHERE book_id = ?1 ORDER BY created_at ASC, id ASC", kColumns));
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    auto row = row_read(*st);
    if (!row) return tl::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

Result<std::optional<Annotation>> get_annotation(sql::Database& db, std::int64_t id) {
  auto table = annotations_table_exists(db);
  if (!table) return tl::unexpected(table.error());
  if (!*table) return std::optional<Annotation>();
  auto st = query::prepare_query(db, fmt::format("SELECT {} FROM annotations WHERE id = ?1", kColumns));
  if (!st) return tl::unexpected(st.error());
  st->bind(1, id);
  auto more = query::step_row(db, *st);
  if (!more) return tl::unexpected(more.error());
  if (!*more) return std::optional<Annotation>();
  auto row = row_read(*st);
  st->reset();
  if (!row) return tl::unexpected(row.error());
  return std::optional<Annotation>(std::move(*row));
}

Result<std::map<std::int64_t, std::int64_t>> annotation_counts_read(sql::Database& db,
                                                                    const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::int64_t> out;
  if (ids.empty()) return out;
  auto table = annotations_table_exists(db);
  if (!table) return tl::unexpected(table.error());
  if (!*table) return out;
  auto st = query::prepare_query(db,
                                 "SELECT book_id, count(*) FROM annotations "
                                 "WHERE book_id IN (SELECT value FROM json_each(?1)) GROUP BY book_id");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, records::ids_json(ids));
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    if (st->column_int(1) > 0) out[st->column_int(0)] = st->column_int(1);
  }
}

Result<std::optional<std::int64_t>> file_book_lookup(sql::Database& db, std::int64_t file_id) {
  auto st = query::prepare_query(db, "SELECT book_id FROM files WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id);
  auto more = query::step_row(db, *st);
  if (!more) return tl::unexpected(more.error());
  std::optional<std::int64_t> out;
  if (*more) out = st->column_int(0);
  st->reset();
  return out;
}

Result<AnnotationChangeResult> annotation_insert(store::Library& library, std::int64_t book_id,
                                                 const NewAnnotation& input) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  Annotation a;
  a.book_id = book_id;
  a.text_excerpt = annotation_line_clean(input.text_excerpt, kExcerptChars);
  a.note = annotation_text_clean(input.note);
  if (a.text_excerpt.empty() && a.note.empty()) return tl::unexpected(store::LibraryError::invalid("empty annotation"));
  a.context_before = annotation_line_clean(input.context_before, kContextChars);
  a.context_after = annotation_line_clean(input.context_after, kContextChars);
  a.chapter = annotation_line_clean(input.chapter, kChapterChars);
  auto cfi = annotation_cfi_check(input.cfi);
  if (!cfi) return tl::unexpected(cfi.error());
  auto key = annotation_external_key_check(input.external_key);
  if (!key) return tl::unexpected(key.error());
  a.cfi = *cfi;
  a.external_key = *key;
  a.color = annotation_color_parse(input.color);
  a.source = annotation_source_parse(input.source);
  a.created_at =
      input.created_at && store::is_utc_timestamp(*input.created_at) ? *input.created_at : store::now_timestamp();
  a.updated_at = a.created_at;
  return change_frame(library, [&](sql::Database& db) -> Result<Body> {
    auto book = exists(db, "SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1)", book_id);
    if (!book) return tl::unexpected(book.error());
    if (!*book) return tl::unexpected(store::LibraryError::book_not_found());
    if (input.file_id) {
      auto own =
          exists(db, "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1 AND book_id = ?2)", *input.file_id, book_id);
      if (!own) return tl::unexpected(own.error());
      if (*own) a.file_id = input.file_id;
    }
    auto st = query::prepare_query(db, "SELECT count(*) FROM annotations WHERE book_id = ?1");
    if (!st) return tl::unexpected(st.error());
    st->bind(1, book_id);
    auto count = query::read_count(db, *st);
    st->reset();
    if (!count) return tl::unexpected(count.error());
    if (*count >= kMaxAnnotationsPerBook) return tl::unexpected(store::LibraryError::invalid("too many annotations"));
    auto insert = query::prepare_query(
        db,
        "INSERT INTO annotations(book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, "
        "chapter, source, external_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13)");
    if (!insert) return tl::unexpected(insert.error());
    insert->bind(1, a.book_id).bind(2, a.file_id).bind(3, a.cfi).bind(4, a.text_excerpt).bind(5, a.context_before);
    insert->bind(6, a.context_after).bind(7, a.color).bind(8, a.note).bind(9, a.chapter).bind(10, a.source);
    insert->bind(11, a.external_key).bind(12, a.created_at).bind(13, a.updated_at);
    if (auto ran = query::run_changes(db, *insert); !ran) return tl::unexpected(ran.error());
    a.id = db.last_insert_rowid();
    Body body;
    body.change = records::undo_step::AnnotationChange{a.id, a.book_id, std::nullopt, undo::annotation_row_to_json(a)};
    body.annotation = a;
    return body;
  });
}

Result<AnnotationChangeResult> annotation_update(store::Library& library, std::int64_t id,
                                                 const AnnotationPatch& patch) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  std::optional<std::optional<std::string>> cfi;
  if (patch.cfi) {
    auto checked = annotation_cfi_check(patch.cfi);
    if (!checked) return tl::unexpected(checked.error());
    cfi = *checked;
  }
  std::optional<std::string> note;
  if (patch.note) note = annotation_text_clean(*patch.note);
  return change_frame(library, [&](sql::Database& db) -> Result<Body> {
    auto before = get_annotation(db, id);
    if (!before) return tl::unexpected(before.error());
    if (!*before) return tl::unexpected(store::LibraryError::book_not_found());
    Annotation after = **before;
    if (patch.color) after.color = annotation_color_parse(*patch.color);
    if (note) after.note = *note;
    if (cfi) after.cfi = *cfi;
    if (after.text_excerpt.empty() && after.note.empty())
      return tl::unexpected(store::LibraryError::invalid("empty annotation"));
    Body body;
    if (after == **before) {
      body.annotation = std::move(after);
      return body;
    }
    after.updated_at = store::now_timestamp();
    auto st = query::prepare_query(
        db, "UPDATE annotations SET color = ?2, note = ?3, cfi = ?4, updated_at = ?5 WHERE id = ?1");
    if (!st) return tl::unexpected(st.error());
    st->bind(1, id).bind(2, after.color).bind(3, after.note).bind(4, after.cfi).bind(5, after.updated_at);
    if (auto ran = query::run_changes(db, *st); !ran) return tl::unexpected(ran.error());
    body.change = records::undo_step::AnnotationChange{id, after.book_id, undo::annotation_row_to_json(**before),
                                                       undo::annotation_row_to_json(after)};
    body.annotation = std::move(after);
    return body;
  });
}

Result<AnnotationChangeResult> annotation_delete(store::Library& library, std::int64_t id) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  return change_frame(library, [&](sql::Database& db) -> Result<Body> {
    Body body;
    auto before = get_annotation(db, id);
    if (!before) return tl::unexpected(before.error());
    if (!*before) return body;
    auto st = query::prepare_query(db, "DELETE FROM annotations WHERE id = ?1");
    if (!st) return tl::unexpected(st.error());
    st->bind(1, id);
    if (auto ran = query::run_changes(db, *st); !ran) return tl::unexpected(ran.error());
    body.change = records::undo_step::AnnotationChange{id, (*before)->book_id, undo::annotation_row_to_json(**before),
                                                       std::nullopt};
    return body;
  });
}

}  // namespace tarno::reading

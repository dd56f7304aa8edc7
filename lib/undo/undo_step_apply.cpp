// Applying undo steps.
//
// Invariants:
//   1. Every value reaches SQL through a bound parameter. Table and column
//      names of captured rows come from the program's own capture lists;
//      they are still refused unless they are plain identifiers, so a damaged
//      entry can never change what a statement does.
//   2. A removed file goes back only to a place inside the library folder
//      (outside its hidden folder) where nothing is, and never replaces a
//      file: the move is a rename that refuses an existing target.
//   3. The only effect outside the database is that move; when the rest of
//      the same step fails, the file is moved back into the trash.
#include "undo/undo_step_apply.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "undo/activity_undo.h"
#include "records/layout.h"
#include "store/library_settings.h"
#include "records/names.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "edit/trash_clean.h"
#include "store/trash_files.h"
#include "records/write_meta.h"

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::query;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

namespace fs = std::filesystem;
namespace s = undo_step;
using json = nlohmann::json;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

LibraryError malformed(std::string_view what) { return LibraryError::internal(fmt::format("undo record: {}", what)); }

bool plain_identifier(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail(malformed("odd blob length"));
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail(malformed("blob is not hexadecimal"));
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

template <class F>
auto guarded(std::string_view what, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const json::exception& e) {
    return fail(malformed(fmt::format("{}: {}", what, e.what())));
  }
}

Result<std::vector<std::vector<StoredValue>>> value_rows(const json& rows) {
  if (!rows.is_array()) return fail(malformed("rows are not a list"));
  std::vector<std::vector<StoredValue>> out;
  for (const json& row : rows) {
    if (!row.is_array()) return fail(malformed("a row is not a list"));
    std::vector<StoredValue> values;
    for (const json& v : row) {
      auto value = sql_value_from_json(v);
      if (!value) return fail(value.error());
      values.push_back(std::move(*value));
    }
    out.push_back(std::move(values));
  }
  return out;
}

Result<std::vector<std::string>> identifiers(const json& names) {
  std::vector<std::string> out;
  for (const json& name : names) {
    auto text = name.get<std::string>();
    if (!plain_identifier(text)) return fail(malformed(fmt::format("bad column name {:?}", text)));
    out.push_back(std::move(text));
  }
  return out;
}

// "library_key, calibre_uuid" -> {"library_key", "calibre_uuid"}.
Result<std::vector<std::string>> key_list(std::string_view keys) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= keys.size()) {
    std::size_t comma = keys.find(',', start);
    if (comma == std::string_view::npos) comma = keys.size();
    std::string_view part = keys.substr(start, comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!plain_identifier(part)) return fail(malformed(fmt::format("bad key column {:?}", part)));
    out.emplace_back(part);
    start = comma + 1;
  }
  return out;
}

Result<ColumnRestore> column_restore_from_json(const json& value) {
  return guarded("redirected rows", [&]() -> Result<ColumnRestore> {
    ColumnRestore restore;
    restore.table = value.at("table").get<std::string>();
    restore.column = value.at("column").get<std::string>();
    if (!plain_identifier(restore.table) || !plain_identifier(restore.column)) return fail(malformed("bad name"));
    const json& keys = value.at("keys");
    if (keys.is_array()) {
      auto names = identifiers(keys);
      if (!names) return fail(names.error());
      restore.key_columns = std::move(*names);
    } else {
      auto names = key_list(keys.get<std::string>());
      if (!names) return fail(names.error());
      restore.key_columns = std::move(*names);
    }
    auto rows = value_rows(value.at("rows"));
    if (!rows) return fail(rows.error());
    restore.keys = std::move(*rows);
    return restore;
  });
}

// ---- binding and running ----------------------------------------------------

void bind_value(sql::Statement& st, int index, const StoredValue& value) {
  std::visit(Overloaded{
                 [&](std::monostate) { st.bind_null(index); },
                 [&](std::int64_t v) { st.bind(index, v); },
                 [&](double v) { st.bind(index, v); },
                 [&](const std::string& v) { st.bind(index, std::string_view(v)); },
                 [&](const SqlBytes& v) { st.bind_blob(index, v.data); },
             },
             value);
}

// A row whose number of values differs from the statement's parameters is
// SQLite's "bind or column index out of range", reported as the database's.
Result<void> run_with(sql::Database& db, sql::Statement& st, const std::vector<StoredValue>& values, int first) {
  const int wanted = sqlite3_bind_parameter_count(st.get()) - (first - 1);
  if (static_cast<int>(values.size()) != wanted) {
    return fail(
        library_error_from_sqlite(SQLITE_RANGE, fmt::format("expected {} values, found {}", wanted, values.size())));
  }
  for (std::size_t i = 0; i < values.size(); ++i) bind_value(st, first + static_cast<int>(i), values[i]);
  if (auto r = st.run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> run_ids(sql::Database& db, std::string_view text, std::int64_t a, std::int64_t b) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, a).bind(2, b);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

std::string placeholders(std::size_t count, std::size_t first) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}?{}", i == 0 ? "" : ", ", first + i);
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : ", ") + names[i];
  return out;
}

// Inserts each dump that holds rows; `or_ignore` keeps rows already present
// and skips rows whose referenced book, calibre job or collection is gone.
Result<void> insert_dumps(sql::Database& db, const std::vector<RowDump>& dumps, bool or_ignore) {
  for (const RowDump& dump : dumps) {
    if (dump.rows.empty()) continue;
    std::string text;
    if (or_ignore) {
      std::string_view suffix;
      if (dump.table == "not_duplicates") {
        suffix =
            " WHERE EXISTS(SELECT 1 FROM books WHERE id = ?1)\n"
            "                       AND EXISTS(SELECT 1 FROM books WHERE id = ?2)";
      } else if (dump.table == "calibre_changes") {
        suffix = " WHERE EXISTS(SELECT 1 FROM calibre_jobs WHERE id = ?2)";
      } else if (dump.table == "collection_books") {
        suffix = " WHERE EXISTS(SELECT 1 FROM collections WHERE id = ?1)";
      }
      text = fmt::format("INSERT OR IGNORE INTO {} ({}) SELECT {}{}", dump.table, joined(dump.columns),
                         placeholders(dump.columns.size(), 1), suffix);
    } else {
      text = fmt::format("INSERT INTO {} ({}) VALUES ({})", dump.table, joined(dump.columns),
                         placeholders(dump.columns.size(), 1));
    }
    auto st = prepare_cached(db, text);
    if (!st) return fail(st.error());
    for (const auto& row : dump.rows) {
      if (auto r = run_with(db, *st, row, 1); !r) return r;
      st->reset();
    }
  }
  return {};
}

// ---- removed files ----------------------------------------------------------

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Rename that never replaces: renameat2 with RENAME_NOREPLACE; where the
// file system lacks it, a hard link then removal of the old name.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return fail(library_error_from_io(error));
  if (::link(from.c_str(), to.c_str()) != 0) return fail(library_error_from_io(errno));
  (void)::unlink(from.c_str());
  return {};
}

// Creates the missing folders of `relative`'s parent below `root`, refusing
// to create anything when an existing ancestor resolves outside the library
// folder or into its hidden folder. Answers the absolute destination, which
// the path check has found free.
Result<fs::path> free_destination(const fs::path& root, std::string_view relative) {
  auto before = library_file_path_check(root, relative);  // also refuses "..", absolute and hidden paths
  if (!before) return fail(before.error());
  if (*before) return fail(library_error_from_io(EEXIST));
  fs::path destination = root;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    destination /= std::string(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::error_code ec;
  fs::path existing = destination.parent_path();
  while (!fs::exists(existing, ec) && existing != root) existing = existing.parent_path();
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(library_error_from_io(ec));
  const fs::path real = fs::canonical(existing, ec);
  if (ec) return fail(library_error_from_io(ec));
  const auto within = [](const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  if (!within(real, real_root) || within(real, real_root / ".tarnobooks")) {
    return fail(LibraryError::invalid("outside the library"));
  }
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail(library_error_from_io(ec));
  auto after = library_file_path_check(root, relative);
  if (!after) return fail(after.error());
  if (*after) return fail(library_error_from_io(EEXIST));
  return destination;
}

Result<void> removed_file_rows(sql::Database& db, const s::FileRemoved& step, const RemovedFileRecord& record) {
  if (auto r = insert_dumps(db, record.dumps, false); !r) return r;
  for (std::int64_t derived : record.derived) {
    if (auto r = run_ids(db, "UPDATE files SET derived_from = ?1 WHERE id = ?2", step.file_id, derived); !r) {
      return r;
    }
  }
  return bump_book_revision(db, step.book_id);
}

Result<void> apply_removed_file(sql::Database& db, const fs::path& root, const s::FileRemoved& step,
                                std::vector<FileMoveBack>* moves) {
  auto record = removed_file_record(step);
  if (!record) return fail(record.error());
  std::optional<FileMoveBack> moved;
  if (step.trash_name) {
    if (!plain_file_name(*step.trash_name)) return fail(LibraryError::invalid("not a trash name"));
    const fs::path source = trash_folder(root) / *step.trash_name;
    auto destination = free_destination(root, record->path);
    if (!destination) return fail(destination.error());
    if (auto r = rename_no_replace(source, *destination); !r) return r;
    moved = FileMoveBack{source, *destination};
  }
  auto rows = removed_file_rows(db, step, *record);
  if (!rows && moved) file_moves_undo({*moved});
  if (rows && moved && moves) moves->push_back(*moved);
  return rows;
}

// ---- the other kinds --------------------------------------------------------

Result<void> apply_collection(sql::Database& db, const s::CollectionChanged& step) {
  if (!step.before) return run_ids(db, "DELETE FROM collections WHERE id = ?1", step.collection_id, 0);
  auto record = collection_record_from_json(*step.before);
  if (!record) return fail(record.error());
  auto st = prepare_cached(db,
                           "INSERT INTO collections(id, uid, name, kind, book_kind, query, position, created_at,\n"
                           "                        cloth, glyph)\n"
                           "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
                           "                     ON CONFLICT(id) DO UPDATE SET name = excluded.name,\n"
                           "                        kind = excluded.kind, book_kind = excluded.book_kind, "
                           "query = excluded.query,\n"
                           "                        position = excluded.position, cloth = excluded.cloth,\n"
                           "                        glyph = excluded.glyph, revision = revision + 1");
  if (!st) return fail(st.error());
  st->bind(1, step.collection_id).bind(2, std::string_view(record->uid)).bind(3, std::string_view(record->name));
  st->bind(4, std::string_view(record->kind)).bind(5, record->comic ? "comic" : "book").bind(6, record->query);
  st->bind(7, record->position).bind(8, std::string_view(record->created_at)).bind(9, record->cloth);
  st->bind(10, record->glyph);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> apply_rename(sql::Database& db, std::string_view text, std::int64_t id, const std::string& name,
                          const std::optional<std::string>* sort) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  const std::string key = name_fold(name);
  st->bind(1, id).bind(2, std::string_view(name));
  if (sort) {
    st->bind(3, *sort).bind(4, std::string_view(key));
  } else {
    st->bind(3, std::string_view(key));
  }
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> apply_pairs_remove(sql::Database& db, const std::vector<s::BookPair>& pairs) {
  for (const auto& [a, b] : pairs) {
    if (auto r = run_ids(db, "DELETE FROM not_duplicates WHERE book_a = ?1 AND book_b = ?2", a, b); !r) return r;
  }
  return {};
}

Result<void> apply_pairs_add(sql::Database& db, const std::vector<s::BookPair>& pairs) {
  for (const auto& [a, b] : pairs) {
    auto st = prepare_cached(db,
                             "INSERT OR IGNORE INTO not_duplicates(book_a, book_b, created_at)\n"
                             "                     SELECT ?1, ?2, ?3 WHERE EXISTS(SELECT 1 FROM books WHERE id = ?1)\n"
                             "                        AND EXISTS(SELECT 1 FROM books WHERE id = ?2)");
    if (!st) return fail(st.error());
    st->bind(1, a).bind(2, b).bind(3, now_timestamp());
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  }
  return {};
}

Result<void> apply_merged_book(sql::Database& db, const s::BookDeleted& step) {
  auto record = merged_book_record(step);
  if (!record) return fail(record.error());
  if (auto r = insert_dumps(db, record->dumps, true); !r) return r;
  for (const ColumnRestore& restore : record->restores) {
    std::string conditions;
    for (std::size_t i = 0; i < restore.key_columns.size(); ++i) {
      conditions += fmt::format("{}{} = ?{}", i == 0 ? "" : " AND ", restore.key_columns[i], i + 2);
    }
    auto st =
        prepare_cached(db, fmt::format("UPDATE {} SET {} = ?1 WHERE {}", restore.table, restore.column, conditions));
    if (!st) return fail(st.error());
    for (const auto& key : restore.keys) {
      st->bind(1, step.book_id);
      if (auto r = run_with(db, *st, key, 2); !r) return r;
      st->reset();
    }
  }
  return bump_book_revision(db, step.book_id);
}

Result<void> apply_file_move(sql::Database& db, const s::FileMoved& step, bool keep_in_order) {
  // Undoing puts the file back into the book it was taken from.
  const std::int64_t book = step.from_book;
  const std::int64_t other = step.to_book;
  if (auto r = run_ids(db, "UPDATE files SET book_id = ?2 WHERE id = ?1", step.file_id, book); !r) return r;
  if (keep_in_order) {
    if (auto r = enqueue_book_renames(db, book); !r) return r;
    if (auto r = enqueue_book_renames(db, other); !r) return r;
  }
  if (auto r = bump_book_revision(db, book); !r) return r;
  return bump_book_revision(db, other);
}

Result<void> bump_all(sql::Database& db, const std::vector<std::int64_t>& books) {
  for (std::int64_t id : books) {
    if (auto r = bump_book_revision(db, id); !r) return r;
  }
  return {};
}

Result<void> apply_names_remove(sql::Database& db, const std::vector<s::AuthorNameRow>& rows,
                                const std::vector<std::int64_t>& books) {
  for (const s::AuthorNameRow& row : rows) {
    auto st = prepare_cached(db, "DELETE FROM author_names WHERE author_id = ?1 AND name_key = ?2");
    if (!st) return fail(st.error());
    st->bind(1, row.author_id).bind(2, std::string_view(row.name_key));
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  }
  return bump_all(db, books);
}

Result<void> apply_names_add(sql::Database& db, const std::vector<s::AuthorNameRow>& rows,
                             const std::vector<std::int64_t>& books) {
  for (const s::AuthorNameRow& row : rows) {
    auto st = prepare_cached(db,
                             "INSERT OR IGNORE INTO author_names(author_id, name, name_key, language)\n"
                             "                     SELECT ?1, ?2, ?3, ?4 WHERE EXISTS(SELECT 1 FROM authors\n"
                             "                        WHERE id = ?1 AND name_key <> ?3)");
    if (!st) return fail(st.error());
    st->bind(1, row.author_id).bind(2, std::string_view(row.name)).bind(3, std::string_view(row.name_key));
    st->bind(4, row.language);
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  }
  return bump_all(db, books);
}

Result<bool> file_exists(sql::Database& db, std::int64_t file_id) {
  auto st = prepare_cached(db, "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1)");
  if (!st) return fail(st.error());
  st->bind(1, file_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row && st->column_int(0) != 0;
}

Result<void> annotation_write(sql::Database& db, AnnotationRow row) {
  if (row.file_id) {
    auto present = file_exists(db, *row.file_id);
    if (!present) return fail(present.error());
    if (!*present) row.file_id.reset();
  }
  auto st = prepare_cached(db,
                           "INSERT INTO annotations(id, book_id, file_id, cfi, text_excerpt, context_before,\n"
                           "            context_after, color, note, chapter, source, external_key, created_at, "
                           "updated_at)\n"
                           "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)\n"
                           "         ON CONFLICT(id) DO UPDATE SET\n"
                           "            file_id = excluded.file_id,\n"
                           "            cfi = excluded.cfi,\n"
                           "            text_excerpt = excluded.text_excerpt,\n"
                           "            context_before = excluded.context_before,\n"
                           "            context_after = excluded.context_after,\n"
                           "            color = excluded.color,\n"
                           "            note = excluded.note,\n"
                           "            chapter = excluded.chapter,\n"
                           "            source = excluded.source,\n"
                           "            external_key = excluded.external_key,\n"
                           "            created_at = excluded.created_at,\n"
                           "            updated_at = excluded.updated_at");
  if (!st) return fail(st.error());
  st->bind(1, row.id).bind(2, row.book_id).bind(3, row.file_id).bind(4, row.cfi);
  st->bind(5, std::string_view(row.text_excerpt)).bind(6, std::string_view(row.context_before));
  st->bind(7, std::string_view(row.context_after)).bind(8, std::string_view(row.color));
  st->bind(9, std::string_view(row.note)).bind(10, std::string_view(row.chapter));
  st->bind(11, std::string_view(row.source)).bind(12, row.external_key);
  st->bind(13, std::string_view(row.created_at)).bind(14, std::string_view(row.updated_at));
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> apply_annotations(sql::Database& db, const s::AnnotationsChanged& step) {
  std::set<std::int64_t> books;
  for (const s::AnnotationChange& change : step.changes) {
    if (!change.before) {
      if (auto r = run_ids(db, "DELETE FROM annotations WHERE id = ?1", change.annotation_id, 0); !r) return r;
    } else {
      auto row = annotation_row_from_json(*change.before);
      if (!row) return fail(row.error());
      if (auto r = annotation_write(db, std::move(*row)); !r) return r;
    }
    books.insert(change.book_id);
  }
  return bump_all(db, std::vector<std::int64_t>(books.begin(), books.end()));
}

Result<void> apply_activity(sql::Database& db, const s::ActivityChanged& step) {
  for (const json& row : step.rows) {
    auto change = reading_activity_change_from_step_row(row);
    if (!change) return fail(change.error());
    if (auto r = reading_activity_change_apply(db, *change); !r) return r;
  }
  return {};
}

std::optional<std::string> optional_text(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::int64_t> optional_int(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::int64_t>();
}

json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json or_null(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// ---- decoders ---------------------------------------------------------------

Result<StoredValue> sql_value_from_json(const json& value) {
  if (value.is_null()) return StoredValue{};
  if (value.is_number_integer()) return StoredValue{value.get<std::int64_t>()};
  if (value.is_number_float()) return StoredValue{value.get<double>()};
  if (value.is_string()) return StoredValue{value.get<std::string>()};
  if (value.is_object() && value.size() == 1 && value.contains("blob") && value["blob"].is_string()) {
    auto bytes = hex_decode(value["blob"].get<std::string>());
    if (!bytes) return fail(bytes.error());
    return StoredValue{SqlBytes{std::move(*bytes)}};
  }
  return fail(malformed("a value is neither null, number, text nor blob"));
}

Result<RowDump> row_dump_from_json(const json& value) {
  return guarded("captured rows", [&]() -> Result<RowDump> {
    RowDump dump;
    dump.table = value.at("table").get<std::string>();
    if (!plain_identifier(dump.table)) return fail(malformed(fmt::format("bad table name {:?}", dump.table)));
    auto columns = identifiers(value.at("columns"));
    if (!columns) return fail(columns.error());
    dump.columns = std::move(*columns);
    if (dump.columns.empty()) return fail(malformed("no columns"));
    auto rows = value_rows(value.at("rows"));
    if (!rows) return fail(rows.error());
    dump.rows = std::move(*rows);
    return dump;
  });
}

Result<RemovedFileRecord> removed_file_record(const s::FileRemoved& step) {
  return guarded("removed file", [&]() -> Result<RemovedFileRecord> {
    const json& record = step.record;
    RemovedFileRecord out;
    if (record.contains("tables")) {  // a removed format
      for (const json& table : record.at("tables")) {
        auto dump = row_dump_from_json(table);
        if (!dump) return fail(dump.error());
        out.dumps.push_back(std::move(*dump));
      }
      out.path = record.at("path").get<std::string>();
      if (record.contains("title")) out.title = optional_text(record["title"]);
      if (record.contains("derived")) out.derived = record["derived"].get<std::vector<std::int64_t>>();
      return out;
    }
    // A conversion a merge dropped: only its `files` row, whose path it carries.
    auto dump = row_dump_from_json(record);
    if (!dump) return fail(dump.error());
    if (dump->table != "files" || dump->rows.size() != 1) return fail(malformed("removed file without its row"));
    for (std::size_t i = 0; i < dump->columns.size(); ++i) {
      const auto* path = std::get_if<std::string>(&dump->rows[0].at(i));
      if (dump->columns[i] == "path" && path) out.path = *path;
    }
    if (out.path.empty()) return fail(malformed("removed file without its path"));
    out.dumps.push_back(std::move(*dump));
    return out;
  });
}

Result<MergedBookRecord> merged_book_record(const s::BookDeleted& step) {
  return guarded("merged book", [&]() -> Result<MergedBookRecord> {
    MergedBookRecord out;
    out.title = step.record.contains("title") ? optional_text(step.record["title"]).value_or("") : "";
    for (const json& table : step.record.at("rows")) {
      auto dump = row_dump_from_json(table);
      if (!dump) return fail(dump.error());
      out.dumps.push_back(std::move(*dump));
    }
    if (step.record.contains("redirected")) {
      for (const json& moved : step.record["redirected"]) {
        auto restore = column_restore_from_json(moved);
        if (!restore) return fail(restore.error());
        out.restores.push_back(std::move(*restore));
      }
    }
    return out;
  });
}

Result<CollectionRecord> collection_record_from_json(const json& value) {
  return guarded("collection", [&]() -> Result<CollectionRecord> {
    CollectionRecord r;
    r.uid = value.at("uid").get<std::string>();
    r.name = value.at("name").get<std::string>();
    r.kind = value.at("kind").get<std::string>();
    r.comic = value.at("comic").get<bool>();
    r.query = optional_text(value.at("query"));
    r.position = optional_int(value.at("position"));
    r.created_at = value.at("created_at").get<std::string>();
    r.cloth = optional_int(value.at("cloth"));
    r.glyph = optional_text(value.at("glyph"));
    return r;
  });
}

AnnotationRow annotation_row_read(const sql::Statement& st) {
  AnnotationRow a;
  a.id = st.column_int(0);
  a.book_id = st.column_int(1);
  if (!st.column_is_null(2)) a.file_id = st.column_int(2);
  a.cfi = st.column_optional_text(3);
  a.text_excerpt = st.column_text(4);
  a.context_before = st.column_text(5);
  a.context_after = st.column_text(6);
  a.color = st.column_text(7);
  a.note = st.column_text(8);
  a.chapter = st.column_text(9);
  a.source = st.column_text(10);
  a.external_key = st.column_optional_text(11);
  a.created_at = st.column_text(12);
  a.updated_at = st.column_text(13);
  return a;
}

Result<std::optional<AnnotationRow>> annotation_read(sql::Database& db, std::int64_t id) {
  auto st = prepare_cached(db, fmt::format("SELECT {} FROM annotations WHERE id = ?1", kAnnotationColumns));
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<AnnotationRow>();
  return std::optional<AnnotationRow>(annotation_row_read(*st));
}

json annotation_row_to_json(const AnnotationRow& row) {
  return json{{"id", row.id},
              {"book_id", row.book_id},
              {"file_id", or_null(row.file_id)},
              {"cfi", or_null(row.cfi)},
              {"text_excerpt", row.text_excerpt},
              {"context_before", row.context_before},
              {"context_after", row.context_after},
              {"color", row.color},
              {"note", row.note},
              {"chapter", row.chapter},
              {"source", row.source},
              {"external_key", or_null(row.external_key)},
              {"created_at", row.created_at},
              {"updated_at", row.updated_at}};
}

Result<AnnotationRow> annotation_row_from_json(const json& value) {
  return guarded("annotation", [&]() -> Result<AnnotationRow> {
    AnnotationRow row;
    row.id = value.at("id").get<std::int64_t>();
    row.book_id = value.at("book_id").get<std::int64_t>();
    row.file_id = optional_int(value.at("file_id"));
    row.cfi = optional_text(value.at("cfi"));
    row.text_excerpt = value.at("text_excerpt").get<std::string>();
    row.context_before = value.at("context_before").get<std::string>();
    row.context_after = value.at("context_after").get<std::string>();
    row.color = value.at("color").get<std::string>();
    row.note = value.at("note").get<std::string>();
    row.chapter = value.at("chapter").get<std::string>();
    row.source = value.at("source").get<std::string>();
    row.external_key = optional_text(value.at("external_key"));
    row.created_at = value.at("created_at").get<std::string>();
    row.updated_at = value.at("updated_at").get<std::string>();
    return row;
  });
}

// ---- the applier ------------------------------------------------------------

void file_moves_undo(const std::vector<FileMoveBack>& moved) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)rename_no_replace(it->destination, it->trash_copy);
}

Result<void> undo_step_apply(sql::Database& db, const fs::path& root, const UndoStep& step, bool keep_in_order,
                             std::vector<FileMoveBack>* moved) {
  return std::visit(Overloaded{
                        [&](const s::CollectionChanged& c) { return apply_collection(db, c); },
                        [&](const s::TagRename& c) {
                          return apply_rename(db, "UPDATE tags SET name = ?2, name_key = ?3 WHERE id = ?1", c.tag_id,
                                              c.name_before, nullptr);
                        },
                        [&](const s::AuthorRename& c) {
                          return apply_rename(db,
                                              "UPDATE authors SET name = ?2, sort = ?3, name_key = ?4 WHERE id = ?1",
                                              c.id, c.name_before, &c.sort_before);
                        },
                        [&](const s::SeriesRename& c) {
                          return apply_rename(db, "UPDATE series SET name = ?2, sort = ?3, name_key = ?4 WHERE id = ?1",
                                              c.id, c.name_before, &c.sort_before);
                        },
                        // The recorded change added these pairs: undoing removes them.
                        [&](const s::NotDuplicatesAdded& c) { return apply_pairs_remove(db, c.pairs); },
                        [&](const s::NotDuplicatesRemoved& c) { return apply_pairs_add(db, c.pairs); },
                        [&](const s::BookDeleted& c) { return apply_merged_book(db, c); },
                        [&](const s::FileRemoved& c) { return apply_removed_file(db, root, c, moved); },
                        [&](const s::FileMoved& c) { return apply_file_move(db, c, keep_in_order); },
                        [&](const s::AuthorNamesAdded& c) { return apply_names_remove(db, c.rows, c.book_ids); },
                        [&](const s::AuthorNamesRemoved& c) { return apply_names_add(db, c.rows, c.book_ids); },
                        [&](const s::AnnotationsChanged& c) { return apply_annotations(db, c); },
                        [&](const s::ActivityChanged& c) { return apply_activity(db, c); },
                    },
                    step);
}

}  // namespace tarno::undo

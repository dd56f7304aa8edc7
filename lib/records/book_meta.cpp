#include "records/book_meta.h"

#include "records/book_paths.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "schema/migration_steps_detail.h"
#include "records/person_names.h"
#include "store/time_text.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::records

namespace tarno::records {
namespace {

Result<void> run(sql::Database& db, sql::Statement& st) {
  if (auto r = st.run(); !r) return fail(sql_error(db, r.error()));
  st.reset();
  return {};
}

}  // namespace

std::optional<std::string> match_key_for_book(const BookMeta& meta) {
  std::vector<std::string> authors;
  for (const BookPerson& p : meta.people) {
    if (p.role == "author") authors.push_back(p.name);
  }
  return detail::match_key_of(meta.title, authors);
}

Result<void> book_names_write(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  auto link = prepare_cached(db,
                             "INSERT OR IGNORE INTO book_authors(book_id, author_id, role, position)"
                             " VALUES (?1, ?2, ?3, ?4)");
  if (!link) return fail(link.error());
  for (std::size_t i = 0; i < meta.people.size(); ++i) {
    const BookPerson& p = meta.people[i];
    auto id = name_row_id(db, NameTable::authors, p.name);
    if (!id) return fail(id.error());
    if (p.sort) {
      auto fill = prepare_cached(db, "UPDATE authors SET sort = ?2 WHERE id = ?1 AND sort IS NULL");
      if (!fill) return fail(fill.error());
      fill->bind(1, *id).bind(2, *p.sort);
      if (auto r = run(db, *fill); !r) return r;
    }
    link->bind(1, book_id).bind(2, *id).bind(3, p.role).bind(4, static_cast<std::int64_t>(i));
    if (auto r = run(db, *link); !r) return r;
  }
  auto series = prepare_cached(db,
                               "INSERT OR IGNORE INTO book_series(book_id, series_id, idx, position)"
                               " VALUES (?1, ?2, ?3, ?4)");
  if (!series) return fail(series.error());
  for (std::size_t i = 0; i < meta.series.size(); ++i) {
    auto id = name_row_id(db, NameTable::series, meta.series[i].name);
    if (!id) return fail(id.error());
    series->bind(1, book_id).bind(2, *id).bind(3, meta.series[i].index).bind(4, static_cast<std::int64_t>(i));
    if (auto r = run(db, *series); !r) return r;
  }
  auto tags = prepare_cached(db, "INSERT OR IGNORE INTO book_tags(book_id, tag_id) VALUES (?1, ?2)");
  if (!tags) return fail(tags.error());
  for (const std::string& tag : meta.tags) {
    auto id = name_row_id(db, NameTable::tags, tag);
    if (!id) return fail(id.error());
    tags->bind(1, book_id).bind(2, *id);
    if (auto r = run(db, *tags); !r) return r;
  }
  auto langs = prepare_cached(db, "INSERT OR IGNORE INTO book_languages(book_id, code, position) VALUES (?1, ?2, ?3)");
  if (!langs) return fail(langs.error());
  for (std::size_t i = 0; i < meta.languages.size(); ++i) {
    langs->bind(1, book_id).bind(2, meta.languages[i]).bind(3, static_cast<std::int64_t>(i));
    if (auto r = run(db, *langs); !r) return r;
  }
  auto ids = prepare_cached(db, "INSERT OR IGNORE INTO identifiers(book_id, type, value) VALUES (?1, ?2, ?3)");
  if (!ids) return fail(ids.error());
  for (const BookIdentifier& ident : meta.identifiers) {
    ids->bind(1, book_id).bind(2, ident.type).bind(3, ident.value);
    if (auto r = run(db, *ids); !r) return r;
  }
  return {};
}

Result<void> book_original_set(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  if (!meta.original) return {};
  auto st = prepare_cached(db, "UPDATE books SET original_title = ?2, original_language = ?3 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, meta.original->title).bind(3, meta.original->language);
  return run(db, *st);
}

Result<void> record_provenance(sql::Database& db, std::int64_t book_id, std::string_view field,
                               std::string_view source) {
  auto st = prepare_cached(db,
                           "INSERT INTO provenance(book_id, field, source) VALUES (?1, ?2, ?3)\n"
                           "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, field).bind(3, source);
  return run(db, *st);
}

Result<std::int64_t> file_row_insert(sql::Database& db, std::int64_t book_id, const NewFile& file) {
  if (auto ok = check_library_path(file.path); !ok) return fail(ok.error());
  auto keys = file_row_keys(db, file.path);
  if (!keys) return fail(keys.error());
  auto st = prepare_cached(db,
                           "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, "
                           "origin_path, added_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!st) return fail(st.error());
  st->bind(1, file.uid ? *file.uid : random_hex(16))
      .bind(2, book_id)
      .bind(3, file.format)
      .bind(4, file.path)
      .bind(5, keys->path_key);
  st->bind(6, keys->stem_key).bind(7, file.size).bind(8, file.mtime_ms).bind(9, file.sha256);
  st->bind(10, file.origin_path).bind(11, file.added_at ? *file.added_at : now_timestamp());
  if (auto r = run(db, *st); !r) return fail(r.error());
  return db.last_insert_rowid();
}

}  // namespace tarno::records

// Restoring archived records during a catalogue rebuild.
//
// Invariants:
//   1. Every statement runs in the caller's transaction and binds its values;
//      nothing read from the archive is ever part of SQL text.
//   2. A value the archive may hold but the schema refuses (a reading position
//      outside 0..1, a cover that is not a cover key) is dropped rather than
//      failing the whole rebuild: the archive is outside data.
//   3. A smart collection's archived query is kept only in the normalised form
//      that the query check gives it, as for a query typed by the user; one
//      that fails the check is stored as no query, which matches nothing.
#include "import/rebuild_archive.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <unicode/utf8.h>

#include "records/book_insert.h"
#include "records/book_paths.h"
#include "records/book_record.h"
#include "records/changed_fields.h"
#include "edit/cover_files.h"
#include "import/import_hints.h"
#include "store/library_settings.h"
#include "records/other_names.h"
#include "records/provenance.h"
#include "query/query.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "textkey/unicode_text.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::query;
}  // namespace tarno::import

namespace tarno::import {
namespace {

Result<CachedStatement> statement(sql::Database& db, std::string_view text) { return prepare_cached(db, text); }

Result<void> run(sql::Database& db, sql::Statement& st) {
  if (auto r = st.run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

std::string_view role_word(archive::ContributorRole role) { return archive::contributor_role_text(role); }

ReadingStatus reading_status_from_archive(archive::ReadingStatus status) {
  switch (status) {
    case archive::ReadingStatus::unread:
      return reading_status::unread;
    case archive::ReadingStatus::reading:
      return reading_status::reading;
    case archive::ReadingStatus::finished:
      return reading_status::finished;
    case archive::ReadingStatus::set_aside:
      return reading_status::set_aside;
  }
  return reading_status::unread;
}

// "device" and "service" keep their origin; any other word, or none, is here.
ReadingOrigin reading_origin_from_archive(const archive::ExportReading& reading) {
  ReadingOrigin origin;  // id and name are written from the archive as they stand
  if (reading.origin == "device") origin.kind = ReadingOriginKind::device;
  if (reading.origin == "service") origin.kind = ReadingOriginKind::service;
  return origin;
}

Result<void> reading_restore(sql::Database& db, std::int64_t book_id, const archive::ExportReading& archived) {
  ReadingState state;
  state.status = reading_status_from_archive(archived.status);
  state.progress = archived.progress;
  state.origin = reading_origin_from_archive(archived);
  state.last_opened_at = archived.last_opened_at;
  state.read_at = archived.read_at;
  state.started_at = archived.started_at;
  state.finished_at = archived.finished_at;
  if (auto r = write_reading_state(db, book_id, state, true); !r) return r;
  if (state.origin.kind == ReadingOriginKind::here) return {};
  // The shared writer records every state as taken here; a restored one keeps
  // the device or service it came from.
  auto st = statement(db, "UPDATE reading_state SET origin = ?2, origin_id = ?3, origin_name = ?4 WHERE book_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id)
      .bind(2, reading_origin_word(state.origin.kind))
      .bind(3, archived.origin_id)
      .bind(4, archived.origin_name);
  return run(db, *st);
}

// One provenance row per archived field, in the map's (byte-wise) key order.
Result<void> provenance_restore(sql::Database& db, std::int64_t book_id, const archive::ExportBook& book) {
  for (const auto& [field, word] : book.provenance) {
    ProvenanceEntry entry{field, provenance_source_parse(word), std::nullopt, std::nullopt};
    std::optional<archive::ExportAddon> addon;
    if (auto it = book.provenance_addon.find(field); it != book.provenance_addon.end()) {
      if (addon_id_valid(it->second.id) && is_utc_timestamp(it->second.at)) addon = it->second;
    }
    if (addon) entry.source_id = addon->id;
    if (entry.source == ProvenanceSource::user) {
      if (auto at = book.provenance_at.find(field); at != book.provenance_at.end() && is_utc_timestamp(at->second)) {
        entry.at = at->second;
      }
    } else if (addon) {
      entry.at = addon->at;
    }
    if (auto r = record_provenance(db, book_id, entry); !r) return r;
  }
  if (!book.provenance.contains("isbn")) return clear_provenance_field(db, book_id, "isbn");
  return {};
}

Result<void> cover_and_position_restore(sql::Database& db, std::int64_t book_id, const archive::ExportBook& book) {
  // books.cover names a file under the covers folder: only a cover key may stand there.
  if (book.cover && is_cover_key(*book.cover)) {
    auto st = statement(db, "UPDATE books SET cover = ?2, cover_fit = ?3 WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, book_id).bind(2, *book.cover).bind(3, book.cover_fit);
    if (auto r = run(db, *st); !r) return r;
  }
  if (book.sort_pos && std::isfinite(*book.sort_pos)) {
    auto st = statement(db, "UPDATE books SET sort_pos = ?2 WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, book_id).bind(2, *book.sort_pos);
    if (auto r = run(db, *st); !r) return r;
  }
  return {};
}

// A fraction the schema accepts (finite, 0..1), else none.
std::optional<double> position_fraction(const std::optional<double>& fraction) {
  if (!fraction || !std::isfinite(*fraction) || *fraction < 0.0 || *fraction > 1.0) return std::nullopt;
  return fraction;
}

Result<void> position_restore(sql::Database& db, std::int64_t file_id, const archive::ExportPosition& position,
                              const std::string& now) {
  auto st = statement(db, "INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return fail(st.error());
  st->bind(1, file_id).bind(2, position.locator).bind(3, position_fraction(position.fraction)).bind(4, now);
  return run(db, *st);
}

Result<void> bookmarks_restore(sql::Database& db, std::int64_t file_id, const archive::ExportFile& file,
                               const std::string& now) {
  std::size_t written = 0;
  for (const archive::Bookmark& mark : file.bookmarks) {
    if (written == kMaxBookmarksPerFile) break;
    if (!bookmark_valid(mark.locator, mark.fraction)) continue;
    auto st =
        statement(db,
                  "INSERT INTO bookmarks(file_id, locator, fraction, excerpt, created_at) VALUES (?1, ?2, ?3, ?4, "
                  "?5) ON CONFLICT(file_id, locator) DO NOTHING");
    if (!st) return fail(st.error());
    st->bind(1, file_id).bind(2, mark.locator).bind(3, mark.fraction).bind(4, text_collapse_whitespace(mark.excerpt));
    st->bind(5, is_utc_timestamp(mark.created_at) ? mark.created_at : now);
    if (auto r = run(db, *st); !r) return r;
    ++written;
  }
  return {};
}

// The stored query of an archived collection: the normalised form of a query
// that passes the smart-query check, else none.
std::optional<std::string> collection_query(const archive::ExportCollection& collection) {
  if (!collection.query) return std::nullopt;
  auto parsed = book_query_parse(*collection.query);
  if (!parsed) return std::nullopt;
  auto prepared = smart_query_prepare(*parsed);
  if (!prepared) return std::nullopt;
  return book_query_serialize(*prepared);
}

Result<void> collection_restore(sql::Database& db, const archive::ExportCollection& collection,
                                const RestoredBooks& restored, const std::string& now) {
  auto st = statement(db,
                      "INSERT INTO collections(uid, name, kind, book_kind, query, created_at, cloth, glyph) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return fail(st.error());
  const bool smart = collection.kind == "smart";
  st->bind(1, collection.uid).bind(2, collection.name).bind(3, smart ? "smart" : "manual");
  st->bind(4, collection.book_kind == archive::BookKind::comic ? "comic" : "book");
  st->bind(5, collection_query(collection)).bind(6, now).bind(7, collection.cloth).bind(8, collection.glyph);
  if (auto r = run(db, *st); !r) return r;
  const std::int64_t collection_id = sqlite3_last_insert_rowid(db.get());
  for (const std::string& uid : collection.books) {
    auto book = restored.find(uid);
    if (book == restored.end()) continue;  // its book was not found in the folder
    auto member = statement(db, "INSERT OR IGNORE INTO collection_books(collection_id, book_id) VALUES (?1, ?2)");
    if (!member) return fail(member.error());
    member->bind(1, collection_id).bind(2, book->second);
    if (auto r = run(db, *member); !r) return r;
  }
  return {};
}

Result<void> other_names_restore(sql::Database& db, const archive::ExportAuthor& author) {
  auto st = statement(db, "SELECT id FROM authors WHERE name_key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, path_key_of(textkey::detail::trim_white_space(author.name)));
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return {};  // no book of the rebuilt library names this author
  const std::int64_t author_id = st->column_int(0);
  for (const archive::ExportOtherName& other : author.also) {
    std::optional<std::string_view> language;
    if (other.language) language = *other.language;
    if (auto added = author_names_add(db, author_id, other.name, language); !added) return fail(added.error());
  }
  return {};
}

}  // namespace

BookMeta book_meta_from_archive(const archive::BookMeta& in) {
  BookMeta meta;
  meta.title = in.title;
  meta.title_sort = in.title_sort;
  meta.subtitle = in.subtitle;
  meta.description = in.description;
  meta.publisher = in.publisher;
  meta.published = in.published;
  if (in.rating) meta.rating = static_cast<int>(*in.rating);
  meta.favourite = in.favourite;
  meta.kind = in.kind == archive::BookKind::comic ? BookKind::comic : BookKind::book;
  for (const archive::Contributor& person : in.authors) {
    meta.people.push_back({person.name, std::string(role_word(person.role)), person.sort});
  }
  for (const archive::SeriesRef& series : in.series) meta.series.push_back({series.name, series.index});
  meta.tags = in.tags;
  meta.languages = in.languages;
  for (const archive::Identifier& id : in.identifiers) meta.identifiers.push_back({id.type, id.value});
  if (in.original) meta.original = BookOriginal{in.original->title, in.original->language};
  return meta;
}

ArchiveIndex::ArchiveIndex(const archive::Export& archive) {
  for (const archive::ExportBook& book : archive.books) {
    for (const archive::ExportFile& file : book.files) {
      // An archived path is only ever compared with a found one; a path no
      // library may hold ("..", absolute, backslash, NUL) is never matched.
      if (!check_library_path(file.path)) continue;
      by_path_.try_emplace(file.path, ArchivedFileRef{&book, &file});
    }
  }
}

const ArchivedFileRef* ArchiveIndex::find(std::string_view path) const {
  auto it = by_path_.find(std::string(path));
  return it == by_path_.end() ? nullptr : &it->second;
}

Result<std::int64_t> archived_book_restore(sql::Database& db, const archive::ExportBook& book) {
  NewBookExtras extras;
  extras.uid = book.uid;
  extras.added_at = book.added_at;
  extras.modified_at = book.modified_at;
  extras.trashed_at = book.trashed_at;
  extras.comic_rtl = book.comic_rtl;
  extras.comic_pages = book.comic_pages;
  auto id = book_insert(db, book_meta_from_archive(book.meta), "export", {}, extras);
  if (!id) return id;
  if (auto r = cover_and_position_restore(db, *id, book); !r) return fail(r.error());
  if (auto r = provenance_restore(db, *id, book); !r) return fail(r.error());
  if (book.reading) {
    if (auto r = reading_restore(db, *id, *book.reading); !r) return fail(r.error());
  }
  return id;
}

Result<void> archived_file_marks_restore(sql::Database& db, std::int64_t file_id, const archive::ExportFile& file,
                                         const std::string& now) {
  if (file.position) {
    if (auto r = position_restore(db, file_id, *file.position, now); !r) return r;
  }
  return bookmarks_restore(db, file_id, file, now);
}

Result<void> archive_library_restore(sql::Database& db, const archive::Export& archive, const RestoredBooks& restored,
                                     const std::string& now) {
  auto uid = statement(db, "UPDATE meta SET value = ?1 WHERE key = 'library_uid'");
  if (!uid) return fail(uid.error());
  uid->bind(1, archive.library_uid);
  if (auto r = run(db, *uid); !r) return r;
  for (const archive::ExportCollection& collection : archive.collections) {
    if (auto r = collection_restore(db, collection, restored, now); !r) return r;
  }
  for (const archive::ExportAuthor& author : archive.authors) {
    if (auto r = other_names_restore(db, author); !r) return r;
  }
  return {};
}

std::string text_collapse_whitespace(std::string_view text) {
  const std::string_view trimmed = textkey::detail::trim_white_space(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto size = static_cast<std::int32_t>(trimmed.size());
  std::string out;
  bool in_space = false;
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    if (c >= 0 && textkey::detail::is_white_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    out.append(trimmed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace tarno::import

// Book merge.
//
//   merge_cover_image_prepare (no lock, pooled reader): picture or nothing
//   book_merge: checks -> derived_files_to_drop -> file_set_aside (each)
//     -> cover choice (stored | new file written | keep), merged values,
//        keep-in-order setting
//     -> book_merge_write (one transaction, one undo entry)
//     -> ok: set-aside files moved to the trash folder | failed: put back
//
// Invariants:
//   1. The kept book is the first id; every other book hands over its files
//      and is removed; the undo entry holds each removed book's rows and
//      redirected references, the kept book's before-state, and the rows of
//      the dropped conversions with the trash names of their files, so undo
//      loses nothing.
//   2. Nothing of the database changes unless the whole transaction commits.
//   3. A cover file is removed on failure only when this merge wrote it: an
//      existing file of the same key may be named by another book.
#include "query/merge.h"

#include <algorithm>
#include <compare>
#include <fstream>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "records/changed_fields.h"
#include "edit/cover_files.h"
#include "sql/row_json.h"
#include "store/fsutil.h"
#include "records/layout.h"
#include "query/list_rows.h"
#include "store/library_settings.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "store/reader_pool.h"
#include "store/sanitize.h"
#include "store/schema_probes.h"
#include "backup/set_aside.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "records/write_meta.h"
#include "meta/extract.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::backup;
using namespace ::tarno::records;
using namespace ::tarno::edit;
}  // namespace tarno::query

namespace tarno::query {
namespace {

namespace fs = std::filesystem;

struct Capture {
  std::string_view table;
  std::string_view column;
};
// The rows that go with a removed book, captured for undo.
constexpr Capture kCaptures[] = {
    {"books", "id"},
    {"book_authors", "book_id"},
    {"book_series", "book_id"},
    {"book_tags", "book_id"},
    {"book_languages", "book_id"},
    {"identifiers", "book_id"},
    {"reading_state", "book_id"},
    {"provenance", "book_id"},
    {"collection_books", "book_id"},
    {"calibre_changes", "book_id"},
    {"not_duplicates", "book_a"},
    {"not_duplicates", "book_b"},
    {"annotations", "book_id"},
};

struct Redirect {
  std::string_view table;
  std::string_view column;
  std::string_view keys;
};
// References that outlive a removed book and move to the kept one.
constexpr Redirect kRedirects[] = {
    {"import_items", "book_id", "id"},
    {"import_items", "other_book_id", "id"},
    {"calibre_items", "book_id", "id"},
    {"calibre_items", "other_book_id", "id"},
    {"calibre_books", "book_id", "library_key, calibre_uuid"},
};

std::string unicode_lower(std::string_view text, bool nfc_first) {
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (nfc_first) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString normal = nfc->normalize(s, status);
      if (U_SUCCESS(status)) s = normal;
    }
  }
  std::string out;
  s.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

int status_rank(ReadingStatus status) {
  if (status == reading_status::finished) return 2;
  if (status == reading_status::reading || status == reading_status::set_aside) return 1;
  return 0;
}

// {"table", "column", "columns": [...], "rows": [[...], ...]}; none when the
// table is not in this library's schema.
Result<std::optional<nlohmann::json>> capture_rows(sql::Database& db, std::string_view table, std::string_view column,
                                                   std::int64_t key, std::string_view extra_where = {}) {
  auto exists = table_exists(db, table);
  if (!exists) return fail(exists.error());
  if (!*exists) return std::optional<nlohmann::json>();
  auto st = db.prepare(fmt::format("SELECT * FROM {} WHERE {} = ?1{}", table, column, extra_where));
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, key);
  const nlohmann::json columns = sql::column_names_json(*st);
  nlohmann::json rows = nlohmann::json::array();
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) break;
    rows.push_back(sql::row_json(*st));
  }
  return std::optional<nlohmann::json>(
      nlohmann::json{{"table", table}, {"column", column}, {"columns", columns}, {"rows", rows}});
}

Result<std::optional<nlohmann::json>> redirect_rows(sql::Database& db, const Redirect& r, std::int64_t removed,
                                                    std::int64_t kept) {
  auto present = column_exists(db, r.table, r.column);
  if (!present) return fail(present.error());
  if (!*present) return std::optional<nlohmann::json>();
  auto st = db.prepare(fmt::format("SELECT {} FROM {} WHERE {} = ?1", r.keys, r.table, r.column));
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, removed);
  nlohmann::json keys = nlohmann::json::array();
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) break;
    keys.push_back(sql::row_json(*st));
  }
  auto update = db.prepare(fmt::format("UPDATE {0} SET {1} = ?2 WHERE {1} = ?1", r.table, r.column));
  if (!update) return fail(sql_error(db, update.error()));
  update->bind(1, removed).bind(2, kept);
  if (auto done = run_changes(db, *update); !done) return fail(done.error());
  return std::optional<nlohmann::json>(
      nlohmann::json{{"table", r.table}, {"column", r.column}, {"keys", r.keys}, {"rows", keys}});
}

Result<void> run_bound(sql::Database& db, std::string_view text, std::int64_t a, std::int64_t b) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, a).bind(2, b);
  if (auto done = run_changes(db, *st); !done) return fail(done.error());
  return {};
}

std::string trash_name_for(const DerivedFileRow& row) {
  const std::string name = fs::path(row.path).filename().string();
  return fmt::format("merge-{}-{}-{}", row.file_id, random_hex(4), name);
}

// Moves the set-aside files of the dropped conversions to their trash names.
void aside_to_trash(AsideGuard guard, sql::Database& db, const fs::path& trash,
                    const std::vector<std::pair<std::string, std::string>>& names) {
  std::error_code ec;
  fs::create_directories(trash, ec);
  for (const AsideEntry& entry : guard.entries()) {
    const std::string relative = fs::relative(entry.home, guard.root()).generic_string();
    for (const auto& [path, trash_name] : names) {
      if (path != relative) continue;
      std::error_code moved;
      fs::rename(entry.temporary, trash / trash_name, moved);
    }
  }
  aside_discard(std::move(guard), db);  // removes what could not be moved, and the rows
}

}  // namespace

fs::path merge_trash_folder(const Library& library) { return library.root / ".tarnobooks" / "trash"; }

bool books_same_kind(const std::vector<BookSnapshot>& snapshots) {
  return std::all_of(snapshots.begin(), snapshots.end(),
                     [&](const BookSnapshot& s) { return s.meta.kind == snapshots.front().meta.kind; });
}

BookMeta merged_meta_build(const std::vector<BookMeta>& metas, const BookMergePick& pick) {
  BookMeta out = metas.front();
  const BookMeta& title = metas.at(pick.title);
  out.title = title.title;
  out.title_sort = title.title_sort;
  out.subtitle = title.subtitle;
  out.original = title.original;
  if (!out.original) {
    for (const BookMeta& m : metas) {
      if (m.original) {
        out.original = m.original;
        break;
      }
    }
  }
  out.people = metas.at(pick.authors).people;
  out.series = metas.at(pick.series).series;
  out.publisher = metas.at(pick.publisher).publisher;
  out.published = metas.at(pick.published).published;
  out.description = metas.at(pick.description).description;
  out.favourite = std::any_of(metas.begin(), metas.end(), [](const BookMeta& m) { return m.favourite; });
  out.rating.reset();
  for (const BookMeta& m : metas) {
    if (m.rating && *m.rating > 0 && (!out.rating || *m.rating > *out.rating)) out.rating = m.rating;
  }

  std::vector<std::pair<std::string, std::string>> tags;  // (key, first spelling)
  for (const BookMeta& m : metas) {
    for (const std::string& tag : m.tags) {
      std::string key = unicode_lower(tag, true);
      if (std::none_of(tags.begin(), tags.end(), [&](const auto& t) { return t.first == key; })) {
        tags.emplace_back(std::move(key), tag);
      }
    }
  }
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.tags.clear();
  for (auto& t : tags) out.tags.push_back(std::move(t.second));

  out.languages.clear();
  std::vector<std::string> seen_languages;
  for (const BookMeta& m : metas) {
    for (const std::string& code : m.languages) {
      std::string key = unicode_lower(code, false);
      if (std::find(seen_languages.begin(), seen_languages.end(), key) != seen_languages.end()) continue;
      seen_languages.push_back(std::move(key));
      out.languages.push_back(code);
    }
  }

  out.identifiers.clear();
  for (const BookIdentifier& id : metas.at(pick.isbn).identifiers) {
    if (id.type == "isbn") out.identifiers.push_back(id);
  }
  for (const BookMeta& m : metas) {
    for (const BookIdentifier& id : m.identifiers) {
      if (id.type != "isbn") out.identifiers.push_back(id);
    }
  }
  const auto key = [](const BookIdentifier& i) { return std::tie(i.type, i.value); };
  std::stable_sort(out.identifiers.begin(), out.identifiers.end(),
                   [&](const BookIdentifier& a, const BookIdentifier& b) { return key(a) < key(b); });
  out.identifiers.erase(std::unique(out.identifiers.begin(), out.identifiers.end(),
                                    [&](const BookIdentifier& a, const BookIdentifier& b) { return key(a) == key(b); }),
                        out.identifiers.end());
  out.kind = metas.front().kind;
  return out;
}

std::optional<ReadingState> merged_reading_state_pick(const std::vector<BookSnapshot>& snapshots) {
  const ReadingState* best = nullptr;
  for (const BookSnapshot& s : snapshots) {
    if (!s.reading) continue;
    if (best) {
      const int rank = status_rank(s.reading->status) - status_rank(best->status);
      if (rank < 0) continue;
      if (rank == 0) {
        const double mine = s.reading->progress.value_or(0.0);
        const double theirs = best->progress.value_or(0.0);
        // Total order of floats: NaN and signed zeros have a fixed place.
        const auto order = std::strong_order(mine, theirs);
        if (order < 0) continue;
      }
    }
    best = &*s.reading;
  }
  return best ? std::optional<ReadingState>(*best) : std::nullopt;
}

Result<std::vector<DerivedFileRow>> derived_files_to_drop(sql::Database& db, const std::vector<std::int64_t>& ids) {
  std::vector<DerivedFileRow> rows;
  for (std::size_t position = 0; position < ids.size(); ++position) {
    auto st = prepare_cached(db,
                             "SELECT c.id, c.format, c.path, c.size, c.mtime_ms, c.sha256,\n"
                             "                            s.format = 'epub' AND s.derived_from IS NULL\n"
                             "                     FROM files c JOIN files s ON s.id = c.derived_from\n"
                             "                     WHERE c.book_id = ?1 ORDER BY c.id");
    if (!st) return fail(st.error());
    st->bind(1, ids[position]);
    for (;;) {
      auto row = step_row(db, *st);
      if (!row) return fail(row.error());
      if (!*row) break;
      DerivedFileRow r;
      r.file_id = st->column_int(0);
      r.format = st->column_text(1);
      r.path = st->column_text(2);
      r.size = st->column_int(3);
      r.mtime_ms = st->column_int(4);
      r.sha256 = st->column_text(5);
      r.from_plain_epub = st->column_int(6) != 0;
      r.position = position;
      rows.push_back(std::move(r));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const DerivedFileRow& a, const DerivedFileRow& b) {
    if (a.format != b.format) return a.format < b.format;
    if (a.from_plain_epub != b.from_plain_epub) return a.from_plain_epub;
    if (a.position != b.position) return a.position < b.position;
    return a.file_id < b.file_id;
  });
  std::vector<DerivedFileRow> drop;
  std::unordered_set<std::string> formats;
  for (DerivedFileRow& r : rows) {
    if (!formats.insert(r.format).second) drop.push_back(std::move(r));
  }
  return drop;
}

Result<nlohmann::json> book_remove_for_merge(sql::Database& db, std::int64_t removed, std::int64_t kept) {
  auto head = prepare_cached(db, "SELECT title, cover FROM books WHERE id = ?1");
  if (!head) return fail(head.error());
  head->bind(1, removed);
  auto found = step_row(db, *head);
  if (!found) return fail(found.error());
  if (!*found) return fail(LibraryError::internal(fmt::format("no book {} to remove", removed)));
  nlohmann::json removal{
      {"title", head->column_text(0)},
      {"cover", head->column_is_null(1) ? nlohmann::json(nullptr) : nlohmann::json(head->column_text(1))},
      {"rows", nlohmann::json::array()},
      {"redirected", nlohmann::json::array()},
      {"book_id", removed}};
  for (const Capture& c : kCaptures) {
    auto rows = capture_rows(db, c.table, c.column, removed);
    if (!rows) return fail(rows.error());
    if (*rows) removal["rows"].push_back(std::move(**rows));
  }
  for (const Redirect& r : kRedirects) {
    auto moved = redirect_rows(db, r, removed, kept);
    if (!moved) return fail(moved.error());
    if (*moved) removal["redirected"].push_back(std::move(**moved));
  }
  auto del = prepare_cached(db, "DELETE FROM books WHERE id = ?1");
  if (!del) return fail(del.error());
  del->bind(1, removed);
  if (auto done = run_changes(db, *del); !done) return fail(done.error());
  return removal;
}

Result<UndoableOutcome> book_merge_write(Library& library, UndoHistory& history, const MergeContext& context) {
  const std::int64_t kept = context.ids.front();
  return undoable_change(
      library, history, UndoAction::merge, context.ids,
      [&](sql::Database& db, const std::vector<std::int64_t>&) -> Result<std::vector<UndoStep>> {
        std::vector<UndoStep> steps;
        const BookMeta& old = context.metas.front();
        if (!book_meta_equal(context.merged, old)) {
          if (auto w = write_book_meta(db, kept, old, context.merged, context.keep_in_order, context.names); !w) {
            return fail(w.error());
          }
          const auto changed = diff_book_meta(context.merged, old);
          if (auto p = record_changed_provenance(db, kept, old.identifiers, changed); !p) return fail(p.error());
          const std::string now = now_timestamp();
          for (std::string_view field : changed) {
            if (auto p = record_provenance(
                    db, kept, ProvenanceEntry{std::string(field), ProvenanceSource::user, std::nullopt, std::nullopt});
                !p) {
              return fail(p.error());
            }
          }
        }
        if (!context.cover.keep) {
          auto st = prepare_cached(db,
                                   "UPDATE books SET cover = ?2, cover_fit = ?3, modified_at = ?4,\n"
                                   "                        revision = revision + 1 WHERE id = ?1");
          if (!st) return fail(st.error());
          const std::string now = now_timestamp();
          st->bind(1, kept).bind(2, context.cover.cover).bind(3, context.cover.fit).bind(4, std::string_view(now));
          if (auto done = run_changes(db, *st); !done) return fail(done.error());
        }
        const auto& kept_reading = context.snapshots.front().reading;
        if (context.reading && kept_reading != context.reading) {
          if (auto w = write_reading_state(db, kept, context.reading, false); !w) return fail(w.error());
        } else if (!context.reading && kept_reading) {
          if (auto w = write_reading_state(db, kept, std::nullopt, false); !w) return fail(w.error());
        }
        for (std::int64_t collection : context.collections) {
          auto done = run_bound(db, "INSERT OR IGNORE INTO collection_books(collection_id, book_id) VALUES (?1, ?2)",
                                collection, kept);
          if (!done) return fail(done.error());
        }
        for (const DerivedFileRow& row : context.dropped) {
          auto record = capture_rows(db, "files", "id", row.file_id);
          if (!record) return fail(record.error());
          auto owner = prepare_cached(db, "SELECT book_id FROM files WHERE id = ?1");
          if (!owner) return fail(owner.error());
          owner->bind(1, row.file_id);
          auto owned = read_count(db, *owner);
          if (!owned) return fail(owned.error());
          auto del = prepare_cached(db, "DELETE FROM files WHERE id = ?1");
          if (!del) return fail(del.error());
          del->bind(1, row.file_id);
          if (auto done = run_changes(db, *del); !done) return fail(done.error());
          steps.emplace_back(undo_step::FileRemoved{*owned, row.file_id, trash_name_for(row), **record});
        }
        for (std::size_t i = 1; i < context.ids.size(); ++i) {
          const std::int64_t other = context.ids[i];
          auto files = prepare_cached(db, "SELECT id FROM files WHERE book_id = ?1 ORDER BY id");
          if (!files) return fail(files.error());
          files->bind(1, other);
          auto file_ids = read_ids(db, *files);
          if (!file_ids) return fail(file_ids.error());
          for (std::int64_t file : *file_ids) {
            if (auto done = run_bound(db, "UPDATE files SET book_id = ?2 WHERE id = ?1", file, kept); !done) {
              return fail(done.error());
            }
            steps.emplace_back(undo_step::FileMoved{file, other, kept});
          }
          auto removal = book_remove_for_merge(db, other, kept);
          if (!removal) return fail(removal.error());
          steps.emplace_back(undo_step::BookDeleted{other, std::move(*removal)});
        }
        if (context.keep_in_order) {
          if (auto q = enqueue_book_renames(db, kept); !q) return fail(q.error());
        }
        auto touch = prepare_cached(db, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1");
        if (!touch) return fail(touch.error());
        const std::string now = now_timestamp();
        touch->bind(1, kept).bind(2, std::string_view(now));
        if (auto done = run_changes(db, *touch); !done) return fail(done.error());
        return steps;
      });
}

namespace {

// Stored cover files are pictures; anything larger is no cover of ours.
constexpr std::uintmax_t kMaxCoverFileBytes = 20'000'000;

// Runs `read` between BEGIN DEFERRED and COMMIT on the connection; the
// connection rolls back whatever is left open when it goes back to the pool.
template <class Read>
auto in_read_transaction(PooledConnection& connection, Read read) -> decltype(read()) {
  if (auto begun = exec_sql(connection.db(), "BEGIN DEFERRED"); !begun) return fail(begun.error());
  auto result = read();
  if (!result) return result;
  if (auto done = exec_sql(connection.db(), "COMMIT"); !done) return fail(done.error());
  return result;
}

std::optional<std::string> read_cover_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxCoverFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

// The cover inside the first present file whose content has the cover key.
std::optional<std::string> extracted_cover(const fs::path& root, const BookRecord& record, const std::string& key) {
  for (const BookFileRecord& file : record.files) {
    if (file.sha256 != key || file.missing) continue;
    auto path = resolve_library_path(root, file.path);
    if (!path) return std::nullopt;
    const std::size_t slash = file.path.rfind('/');
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    meta::ExtractedMeta extracted;
    try {
      extracted = meta::book_meta_extract(path->string(), name);
    } catch (...) {
      return std::nullopt;  // a reader's fault prepares nothing
    }
    if (!extracted.cover) return std::nullopt;
    return std::string(extracted.cover->bytes.begin(), extracted.cover->bytes.end());
  }
  return std::nullopt;
}

std::optional<std::string> cover_picture_read(Library& library, std::int64_t book_id) {
  auto connection = library_pool_get(library.pool());
  if (!connection) return std::nullopt;
  std::optional<SchemaFeatures> features;
  auto record = in_read_transaction(*connection, [&]() -> Result<BookRecord> {
    auto probed = library.pool()->features().get_or_probe(connection->db());
    if (!probed) return fail(probed.error());
    features = *probed;
    return read_book(connection->db(), book_id);
  });
  if (!record || record->cover) return std::nullopt;  // a stored cover is taken as it is
  auto rows = in_read_transaction(*connection, [&]() -> Result<std::vector<BookListRow>> {
    QueryContext context(connection->db(), features);
    return book_rows_fill(context, {book_id});
  });
  if (!rows || rows->empty() || !rows->front().cover) return std::nullopt;
  const std::string key = *rows->front().cover;
  if (auto stored = find_cover_file(library.root, key)) return read_cover_file(stored->path);
  return extracted_cover(library.root, *record, key);
}

// The cover the kept book gets. Errors: those of writing a new cover file,
// except the decoder's refusals, which keep the cover as it is.
Result<MergeCover> merge_cover_choose(Library& library, const BookMergePick& pick,
                                      const std::vector<BookSnapshot>& snapshots,
                                      const std::optional<MergeCoverImage>& prepared) {
  if (pick.cover == 0) return MergeCover{};
  const BookSnapshot& giver = snapshots.at(pick.cover);
  if (giver.cover) return MergeCover{false, giver.cover, giver.cover_fit, std::nullopt};
  if (!prepared) return MergeCover{};
  auto written = book_cover_file_write(library, prepared->bytes, prepared->media_type);
  if (!written) {
    // A damaged or oversized picture inside a book is no reason to refuse the merge.
    if (written.error().kind == LibraryErrorKind::cover) return MergeCover{};
    return fail(written.error());
  }
  return MergeCover{false, written->key, std::nullopt, written->written};
}

}  // namespace

std::optional<MergeCoverImage> merge_cover_image_prepare(Library& library, const std::vector<std::int64_t>& ids,
                                                         const BookMergePick& pick) {
  if (pick.cover == 0 || pick.cover >= ids.size()) return std::nullopt;
  auto bytes = cover_picture_read(library, ids[pick.cover]);
  if (!bytes) return std::nullopt;
  auto media_type = image_mime_of(*bytes);
  if (!media_type) return std::nullopt;
  return MergeCoverImage{std::move(*bytes), std::move(*media_type)};
}

Result<UndoableOutcome> book_merge(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids,
                                   const BookMergePick& pick, const std::optional<MergeCoverImage>& prepared) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  const std::unordered_set<std::int64_t> distinct(ids.begin(), ids.end());
  if (ids.size() < kMergeMinBooks || ids.size() > kMergeMaxBooks || distinct.size() != ids.size()) {
    return fail(LibraryError::invalid("merge takes 2 to 10 different books"));
  }
  for (std::uint32_t p : {pick.title, pick.authors, pick.series, pick.publisher, pick.published, pick.isbn,
                          pick.description, pick.cover}) {
    if (p >= ids.size()) return fail(LibraryError::invalid("pick out of range"));
  }
  sql::Database& db = library.writer();
  MergeContext context;
  context.ids = ids;
  for (std::int64_t id : ids) {
    auto snap = book_snapshot_read(db, id);
    if (!snap) return fail(snap.error());
    if (!*snap) return fail(LibraryError::book_not_found());
    if ((*snap)->trashed_at) return fail(LibraryError::invalid("a book in the Trash"));
    context.snapshots.push_back(std::move(**snap));
  }
  if (!books_same_kind(context.snapshots)) return fail(LibraryError::invalid("cannot merge books and comics"));

  auto dropped = derived_files_to_drop(db, ids);
  if (!dropped) return fail(dropped.error());
  AsideGuard guard(library.root);
  for (const DerivedFileRow& row : *dropped) {
    auto aside = file_set_aside(guard, db, row.path, row.size, row.mtime_ms, row.sha256);
    if (!aside) return fail(aside.error());  // the guard renames back what it holds
  }
  context.dropped = std::move(*dropped);

  auto cover = merge_cover_choose(library, pick, context.snapshots, prepared);
  if (!cover) return fail(cover.error());  // the guard renames back what it holds
  context.cover = std::move(*cover);
  for (const BookSnapshot& s : context.snapshots) context.metas.push_back(s.meta);
  context.merged = merged_meta_build(context.metas, pick);
  context.reading = merged_reading_state_pick(context.snapshots);
  for (const BookSnapshot& s : context.snapshots) {
    context.collections.insert(context.collections.end(), s.collections.begin(), s.collections.end());
  }
  auto keep_in_order = read_keep_in_order(library);
  if (!keep_in_order) return fail(keep_in_order.error());
  context.keep_in_order = *keep_in_order;
  context.names = library.fallback_names;

  auto outcome = book_merge_write(library, history, context);
  if (!outcome) {
    if (context.cover.written) (void)remove_file_if_exists(*context.cover.written);
    aside_put_back(std::move(guard), db);
    return fail(outcome.error());
  }
  // The trash names were chosen inside the transaction; read them back from the entry.
  std::vector<std::pair<std::string, std::string>> names;
  if (outcome->command && !history.undo.empty()) {
    for (const UndoStep& step : history.undo.back().steps) {
      if (const auto* removed = std::get_if<undo_step::FileRemoved>(&step); removed && removed->trash_name) {
        for (const DerivedFileRow& row : context.dropped) {
          if (row.file_id == removed->file_id) names.emplace_back(row.path, *removed->trash_name);
        }
      }
    }
  }
  aside_to_trash(std::move(guard), db, merge_trash_folder(library), names);
  return outcome;
}

std::optional<LibraryNames> fallback_names_clean(std::string_view unknown_author, std::string_view untitled) {
  std::string author = sanitize_file_name(unknown_author);
  std::string title = sanitize_file_name(untitled);
  if (author.empty() || title.empty()) return std::nullopt;
  return LibraryNames{std::move(author), std::move(title)};
}

}  // namespace tarno::query

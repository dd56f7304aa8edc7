// Recording a group:
//
//   read-only? --> keep_in_order --> BEGIN --> per result (savepoint per new book)
//      --> flush files and folders (group_flush) --> COMMIT --> sidecars removed, summaries
//   any bookkeeping or COMMIT failure --> ROLLBACK, placed files and staged
//      copies removed --> BEGIN; every item failed --> COMMIT --> summaries
//
// Invariants:
//   1. No item of a group stays pending: each gets its own outcome, or all
//      get one failure code.
//   2. A staged copy ends as a library file or is deleted (unless kept).
//   3. A file placed by a group that is not kept is removed again.
//   4. Every book file is listed in import-placing.txt before it is moved
//      into place, and the list lives until the group's transaction has
//      ended: a crash in between leaves the recovery a list of the files to
//      remove that no row names.
#include "import/import_outcome.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "records/book_insert.h"
#include "records/book_paths.h"
#include "store/fsutil.h"
#include "import/import_dupes.h"
#include "opening/import_placing.h"
#include "import/import_rows.h"
#include "records/layout.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_commit_fault{0};
std::function<void()> g_placed_hook;
std::function<int(const std::vector<std::filesystem::path>&)> g_flush_hook;

struct Group {
  Library& library;
  bool keep_in_order = false;
  bool durable = true;
  std::vector<fs::path> placed;   // files renamed into the library or written (covers)
  std::vector<fs::path> folders;  // folders that received them
};

std::uint8_t code_index(ImportItemCode code) { return static_cast<std::uint8_t>(code); }

ImportItemCode failure_code(const LibraryError& error) {
  return error.kind == LibraryErrorKind::disk_full ? ImportItemCode::disk_full : ImportItemCode::library_error;
}

Result<void> outcome_write(sql::Database& db, const ImportItemSummary& s, std::optional<std::int64_t> book_id) {
  auto st = prepare_cached(db, "UPDATE import_items SET state = ?2, code = ?3, book_id = ?4 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, s.item_id).bind(2, import_item_state_word(s.state));
  if (s.code == kNoItemCode) {
    st->bind_null(3);
  } else {
    st->bind(3, import_item_code_word(static_cast<ImportItemCode>(s.code)));
  }
  st->bind(4, book_id);
  if (auto done = st->run(); !done) return fail(sql_error(db, done.error()));
  return {};
}

Result<void> other_book_write(sql::Database& db, std::int64_t item_id, std::optional<std::int64_t> other) {
  auto st = prepare_cached(db, "UPDATE import_items SET other_book_id = ?2 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, item_id).bind(2, other);
  if (auto done = st->run(); !done) return fail(sql_error(db, done.error()));
  return {};
}

// Moves the staged copy into the library layout; answers the relative path.
Result<std::string> file_place(Group& group, const IntakeRecord& record, std::int64_t book_id) {
  sql::Database& db = group.library.writer();
  auto stored = read_book_meta(db, book_id);
  if (!stored) return fail(stored.error());
  auto place = book_file_stem(book_place_source(*stored), group.library.fallback_names);
  if (!place) return fail(fallback_names_missing());
  auto relative = choose_file_path(db, group.library.root, book_id, std::nullopt, place->folders, place->stem,
                                   normalize_format(record.file.format));
  if (!relative) return fail(relative.error());
  auto absolute = resolve_library_path(group.library.root, *relative);
  if (!absolute) return fail(absolute.error());
  std::error_code ec;
  fs::create_directories(absolute->parent_path(), ec);
  if (ec) return fail(library_error_from_io(ec));
  if (auto noted = import_placing_note(group.library.root, *relative); !noted) return fail(noted.error());
  if (::rename(record.file.staged->c_str(), absolute->c_str()) != 0) return fail(library_error_from_io(errno));
  group.placed.push_back(*absolute);
  if (g_placed_hook) g_placed_hook();
  return *relative;
}

// Undoes file_place after its row could not be written.
void file_unplace(Group& group, const IntakeRecord& record, const fs::path& absolute) {
  if (::rename(absolute.c_str(), record.file.staged->c_str()) != 0) {
    std::error_code ec;
    fs::remove(absolute, ec);
  }
  std::erase(group.placed, absolute);
}

std::vector<FieldSource> field_sources(const IntakeRecord& record) {
  std::vector<FieldSource> sources;
  for (const ProvenanceEntry& e : record.provenance)
    sources.push_back(FieldSource{e.field, std::string(provenance_source_word(e.source))});
  return sources;
}

// The savepoint's work for one new book; answers the new book id.
Result<std::int64_t> book_write(Group& group, const IntakeRecord& record) {
  sql::Database& db = group.library.writer();
  NewBookExtras extras;
  extras.comic_pages = record.comic_pages;
  extras.comic_rtl = record.comic_rtl;
  auto book = book_insert(db, record.meta, "file", field_sources(record), extras);
  if (!book) return fail(book.error());
  if (record.addon)
    for (const std::string& field : record.addon->fields)
      if (auto done = import_provenance_record(db, *book, field, ProvenanceSource::addon, record.addon->addon); !done)
        return fail(done.error());
  if (auto done = reading_state_row_create(db, *book, now_timestamp()); !done) return fail(done.error());
  std::string relative;
  std::string sha = record.file.sha256;
  std::optional<fs::path> placed;
  if (record.file.library_path) {
    relative = *record.file.library_path;
    if (sha.empty()) {
      auto digest = sha256_file(group.library.root / relative);
      if (!digest) return fail(digest.error());
      sha = digest->sha256;
    }
  } else if (record.file.staged) {
    auto moved = file_place(group, record, *book);
    if (!moved) return fail(moved.error());
    relative = *moved;
    placed = group.placed.back();
  } else {
    return fail(LibraryError::internal("an intake record without a file"));
  }
  auto row = import_file_row_write(db, group.library.root, group.keep_in_order, record, *book, relative, sha);
  if (!row) {
    if (placed) file_unplace(group, record, *placed);
    return fail(row.error());
  }
  if (placed && !path_in_list(placed->parent_path(), group.folders)) group.folders.push_back(placed->parent_path());
  if (auto done = import_cover_link(db, group.library.root, record, *book, group.placed, group.folders); !done)
    return fail(done.error());
  return *book;
}

// One new book; a failure of its own writes fails only this item.
Result<ImportItemSummary> new_book_record(Group& group, std::int64_t item_id, const IntakeRecord& record,
                                          std::optional<std::int64_t>& book_id) {
  sql::Database& db = group.library.writer();
  ImportItemSummary s{item_id, ImportItemState::imported, kNoItemCode, false, std::nullopt};
  auto same = book_by_file_sha256(db, record.file.sha256);
  if (!same) return fail(same.error());
  if (*same) {
    staged_copy_remove(record.file);
    s.state = ImportItemState::duplicate;
    s.code = code_index(ImportItemCode::already_in_library);
    book_id = *same;
    return s;
  }
  auto other = book_duplicate_find(db, record.meta);
  if (!other) return fail(other.error());
  const std::size_t placed_before = group.placed.size();
  const std::size_t folders_before = group.folders.size();
  ImportSavepoint savepoint(db);
  auto written = savepoint.begin().and_then([&] { return book_write(group, record); });
  if (written) {
    if (auto released = savepoint.release(); !released) written = fail(released.error());
  }
  if (!written) {
    // The savepoint's destructor rolls the rows back; the files go here.
    for (std::size_t i = placed_before; i < group.placed.size(); ++i) {
      std::error_code ec;
      fs::remove(group.placed[i], ec);
    }
    group.placed.resize(placed_before);
    group.folders.resize(folders_before);
    staged_copy_remove(record.file);
    s.state = ImportItemState::failed;
    s.code = code_index(failure_code(written.error()));
    return s;
  }
  if (auto done = other_book_write(db, item_id, *other); !done) return fail(done.error());
  book_id = *written;
  s.code = record.warning ? code_index(*record.warning) : kNoItemCode;
  s.probable_duplicate = other->has_value();
  s.sha256 = record.file.sha256;
  return s;
}

Result<ImportItemSummary> result_record(Group& group, const ImportItemResult& result) {
  sql::Database& db = group.library.writer();
  std::optional<std::int64_t> book_id;
  Result<ImportItemSummary> s = ImportItemSummary{result.item_id, ImportItemState::failed, kNoItemCode, false, {}};
  if (const auto* skipped = std::get_if<IntakeSkipped>(&result.outcome)) {
    s->state = ImportItemState::skipped;
    s->code = code_index(skipped->code);
  } else if (const auto* failed = std::get_if<IntakeFailed>(&result.outcome)) {
    s->code = code_index(failed->code);
  } else if (const auto* known = std::get_if<KnownContent>(&result.outcome)) {
    auto found = book_by_file_sha256(db, known->sha256);
    if (!found) return fail(found.error());
    s->state = ImportItemState::duplicate;
    s->code = code_index(ImportItemCode::already_in_library);
    book_id = *found;
  } else {
    s = new_book_record(group, result.item_id, std::get<IntakeRecord>(result.outcome), book_id);
    if (!s) return s;
  }
  if (auto done = outcome_write(db, *s, book_id); !done) return fail(done.error());
  return s;
}

// Keeps SQLite's temporary data in memory while a group is recorded. Each
// book's savepoint journals the pages it changes (every index of books, the
// search tables), a few hundred kilobytes that would otherwise go through a
// temporary file per book; one book's changes bound it. Restored after, so
// large one-off work (migrations, index builds) still spills to disk.
class TempInMemory {
 public:
  explicit TempInMemory(sql::Database& db) : db_(db) { (void)db_.exec("PRAGMA temp_store = MEMORY"); }
  ~TempInMemory() { (void)db_.exec("PRAGMA temp_store = DEFAULT"); }
  TempInMemory(const TempInMemory&) = delete;
  TempInMemory& operator=(const TempInMemory&) = delete;

 private:
  sql::Database& db_;
};

constexpr std::size_t kFlushThreads = 8;

// Puts the group's files on stable storage before its commit, all at once:
// the copies now in place, the covers, then the folders that received them
// and the placing list. The files are flushed side by side, so the file
// system joins their flushes into a few journal commits instead of one
// round trip per file. (A flush of the whole file system would be one call,
// but it also waits for every other program's unwritten data.) A file that
// cannot be flushed fails the group.
Result<void> group_flush(Group& group, bool durable) {
  if (!durable) return {};
  // Files first (their failures count), then folders and the list (ignored,
  // as every folder flush is).
  std::vector<fs::path> paths = group.placed;
  const std::size_t files = paths.size();
  paths.insert(paths.end(), group.folders.begin(), group.folders.end());
  paths.push_back(import_placing_list(group.library.root));
  if (g_flush_hook) {
    if (int code = g_flush_hook(paths); code != 0) return fail(library_error_from_io(code));
  }
  std::vector<Result<void>> done(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) done[i] = file_flush(paths[i]);
  };
  std::vector<std::thread> threads;
  const std::size_t helpers = std::min(kFlushThreads, paths.size());
  for (std::size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < files; ++i)
    if (!done[i]) return done[i];
  return {};
}

Result<void> commit(sql::Database& db) {
  if (int code = g_commit_fault.exchange(0); code != 0) return fail(library_error_from_sqlite(code, "commit fault"));
  auto done = exec_sql(db, "COMMIT");
  if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return done;
}

Result<std::vector<ImportItemSummary>> group_fail(Group& group, const std::vector<ImportItemResult>& results,
                                                  const LibraryError& error) {
  sql::Database& db = group.library.writer();
  if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  for (const fs::path& path : group.placed) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  import_results_drop(results);
  const ImportItemCode code = failure_code(error);
  if (auto begun = exec_sql(db, "BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  for (const ImportItemResult& r : results) {
    auto st = prepare_cached(db, "UPDATE import_items SET state = 'failed', code = ?2 WHERE id = ?1");
    Result<void> done = st ? Result<void>() : Result<void>(fail(st.error()));
    if (done) {
      st->bind(1, r.item_id).bind(2, import_item_code_word(code));
      if (auto ran = st->run(); !ran) done = fail(sql_error(db, ran.error()));
    }
    if (!done) {
      (void)db.exec("ROLLBACK");
      return fail(done.error());
    }
  }
  if (auto done = commit(db); !done) return fail(done.error());
  return group_results_fail(results, code);
}

const std::string* sidecar_source(const ImportItemResult& r) {
  if (const auto* rec = std::get_if<IntakeRecord>(&r.outcome))
    return rec->sidecar_source ? &*rec->sidecar_source : nullptr;
  if (const auto* known = std::get_if<KnownContent>(&r.outcome))
    return known->sidecar_source ? &*known->sidecar_source : nullptr;
  return nullptr;
}

}  // namespace

std::vector<ImportItemSummary> group_results_fail(const std::vector<ImportItemResult>& results, ImportItemCode code) {
  std::vector<ImportItemSummary> out;
  for (const ImportItemResult& r : results)
    out.push_back(ImportItemSummary{r.item_id, ImportItemState::failed, code_index(code), false, std::nullopt});
  return out;
}

void import_results_drop(const std::vector<ImportItemResult>& results) {
  for (const ImportItemResult& r : results)
    if (const auto* rec = std::get_if<IntakeRecord>(&r.outcome)) staged_copy_remove(rec->file);
}

void import_commit_fault_for_tests(int sqlite_code) { g_commit_fault = sqlite_code; }

void import_placed_hook_for_tests(std::function<void()> hook) { g_placed_hook = std::move(hook); }

void import_flush_hook_for_tests(std::function<int(const std::vector<std::filesystem::path>&)> hook) {
  g_flush_hook = std::move(hook);
}

Result<std::vector<ImportItemSummary>> import_outcomes_record(Library& library,
                                                              const std::vector<ImportItemResult>& results,
                                                              const ImportRunOptions& options) {
  auto keep = library.require_writable().and_then([&] { return read_keep_in_order(library); });
  if (!keep) {
    import_results_drop(results);
    return fail(keep.error());
  }
  Group group{library, *keep, options.durable_copies, {}, {}};
  sql::Database& db = library.writer();
  TempInMemory temp_in_memory(db);
  if (auto begun = exec_sql(db, "BEGIN IMMEDIATE"); !begun) {
    import_results_drop(results);
    return fail(begun.error());
  }
  std::vector<ImportItemSummary> summaries;
  for (const ImportItemResult& r : results) {
    auto s = result_record(group, r);
    if (!s) {
      auto failed = group_fail(group, results, s.error());
      import_placing_clear(library.root);
      return failed;
    }
    summaries.push_back(*s);
  }
  auto committed = group_flush(group, options.durable_copies).and_then([&] { return commit(db); });
  if (!committed) {
    auto failed = group_fail(group, results, committed.error());
    import_placing_clear(library.root);
    return failed;
  }
  import_placing_clear(library.root);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ImportItemSummary& s = summaries[i];
    if (s.state != ImportItemState::imported && s.state != ImportItemState::duplicate) continue;
    if (const std::string* source = sidecar_source(results[i])) import_sidecars_remove(*source);
  }
  return summaries;
}

}  // namespace tarno::import

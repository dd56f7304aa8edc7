// The file check. Invariants:
//   1. A row's missing flag is changed only by files_check_batch, inside its
//      transaction, from a fresh look-up of the file.
//   2. size and sha256 of a row are never changed here; a content change is
//      recorded in changed_size/changed_mtime_ms only.
//   3. A hash is stored only when the row still holds the size, time and
//      digest the batch saw and the file still has the observed size and time.
//   4. A stored path that could leave the library folder is never looked up:
//      the row counts as missing.
#include "upkeep/file_check.h"

#include <sys/stat.h>

#include "store/fsutil.h"
#include "store/library_settings.h"
#include "upkeep/file_check_txn.h"

namespace tarno::upkeep {
using namespace ::tarno::store;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

struct Row {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string sha256;
  bool missing = false;
  std::optional<std::int64_t> changed_size;
  std::optional<std::int64_t> changed_mtime_ms;
};

Result<std::vector<Row>> read_rows(sql::Database& db, std::int64_t after, std::int64_t limit) {
  auto query = db.prepare(
      "SELECT id, path, size, mtime_ms, sha256, missing, changed_size, changed_mtime_ms FROM files "
      "WHERE id > ? ORDER BY id LIMIT ?");
  if (!query) return fail(sql_error(db, query.error()));
  query->bind(1, after).bind(2, limit);
  std::vector<Row> rows;
  for (;;) {
    auto more = query->step();
    if (!more) return fail(sql_error(db, more.error()));
    if (!*more) break;
    Row row{query->column_int(0),  query->column_text(1),     query->column_int(2), query->column_int(3),
            query->column_text(4), query->column_int(5) != 0, std::nullopt,         std::nullopt};
    if (!query->column_is_null(6)) row.changed_size = query->column_int(6);
    if (!query->column_is_null(7)) row.changed_mtime_ms = query->column_int(7);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<FileStat> stat_stored(const std::filesystem::path& root, const std::string& relative) {
  auto path = resolve_library_path(root, relative);
  if (!path) return std::nullopt;
  return regular_file_stat(*path);
}

Result<void> set_missing(sql::Database& db, std::int64_t id, int missing) {
  auto update = db.prepare("UPDATE files SET missing = ? WHERE id = ?");
  if (!update) return fail(sql_error(db, update.error()));
  update->bind(1, missing).bind(2, id);
  if (auto done = update->run(); !done) return fail(sql_error(db, done.error()));
  return {};
}

// Step 5 of a batch for one row; false when the batch must end before it.
Result<bool> check_row(sql::Database& db, FileCheckBatch& batch, const Row& row, std::uint64_t& budget_used) {
  FileCheckCounts& counts = batch.counts;
  const std::optional<FileStat> stat = stat_stored(batch.root, row.path);
  if (!stat) {
    ++counts.missing;
    if (!row.missing) {
      if (auto done = set_missing(db, row.id, 1); !done) return fail(done.error());
      ++counts.newly_missing;
    }
    return true;
  }
  if (row.missing) {
    if (auto done = set_missing(db, row.id, 0); !done) return fail(done.error());
    ++counts.found_again;
  }
  if (row.changed_size == stat->size && row.changed_mtime_ms == stat->mtime_ms) {
    ++counts.changed;
    return true;
  }
  if (row.size == stat->size && row.mtime_ms == stat->mtime_ms) return true;
  const auto size = static_cast<std::uint64_t>(stat->size);
  if (!batch.candidates.empty() && budget_used + size > kFileCheckHashBudget) {
    counts.more = true;
    counts.next_after = row.id - 1;
    return false;
  }
  budget_used += size;
  batch.candidates.push_back(
      {row.id, row.path, row.size, row.mtime_ms, row.sha256, stat->size, stat->mtime_ms, std::nullopt});
  return true;
}

}  // namespace

std::optional<FileStat> regular_file_stat(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const std::int64_t mtime_ms = info.st_mtim.tv_sec < 0 ? 0
                                                        : static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                                                              info.st_mtim.tv_nsec / 1'000'000;
  return FileStat{static_cast<std::int64_t>(info.st_size), mtime_ms};
}

Result<FileCheckBatch> files_check_batch(Library& library, std::int64_t after, std::int64_t limit) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& db = library.writer();
  auto rows = read_rows(db, after, limit);
  if (!rows) return fail(rows.error());
  FileCheckBatch batch;
  batch.root = library.root;
  batch.counts.next_after = after;
  if (!rows->empty() && static_cast<std::int64_t>(rows->size()) == limit) {
    batch.counts.more = true;
    batch.counts.next_after = rows->back().id;
  }
  WriteTransaction txn(db);
  if (auto begun = txn.begin(); !begun) return fail(begun.error());
  std::uint64_t budget_used = 0;
  for (const Row& row : *rows) {
    auto go_on = check_row(db, batch, row, budget_used);
    if (!go_on) return fail(go_on.error());
    if (!*go_on) break;
  }
  if (auto committed = txn.commit(); !committed) return fail(committed.error());
  if (batch.counts.newly_missing + batch.counts.found_again != 0) library.archive_needs_writing = true;
  return batch;
}

void files_hash_candidates(FileCheckBatch& batch) {
  for (HashCandidate& candidate : batch.candidates) {
    auto path = resolve_library_path(batch.root, candidate.path);
    if (!path) continue;
    auto digest = sha256_file(*path);
    if (digest) candidate.hash = digest->sha256;
  }
}

Result<FileCheckCounts> files_hash_results_apply(Library& library, const FileCheckBatch& batch) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& db = library.writer();
  FileCheckCounts counts = batch.counts;
  WriteTransaction txn(db);
  if (auto begun = txn.begin(); !begun) return fail(begun.error());
  auto read = db.prepare("SELECT size, mtime_ms, sha256 FROM files WHERE id = ?");
  auto changed = db.prepare("UPDATE files SET changed_size = ?, changed_mtime_ms = ? WHERE id = ?");
  auto touched = db.prepare("UPDATE files SET mtime_ms = ?, changed_size = NULL, changed_mtime_ms = NULL WHERE id = ?");
  if (!read) return fail(sql_error(db, read.error()));
  if (!changed) return fail(sql_error(db, changed.error()));
  if (!touched) return fail(sql_error(db, touched.error()));
  for (const HashCandidate& candidate : batch.candidates) {
    if (!candidate.hash) continue;
    read->reset();
    read->bind(1, candidate.id);
    auto row = read->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row || read->column_int(0) != candidate.stored_size || read->column_int(1) != candidate.stored_mtime_ms ||
        read->column_text(2) != candidate.stored_sha256) {
      continue;
    }
    const std::optional<FileStat> now = stat_stored(batch.root, candidate.path);
    if (!now || now->size != candidate.observed_size || now->mtime_ms != candidate.observed_mtime_ms) continue;
    sql::Statement& update = *candidate.hash != candidate.stored_sha256 ? *changed : *touched;
    update.reset();
    if (&update == &*changed) {
      update.bind(1, candidate.observed_size).bind(2, candidate.observed_mtime_ms).bind(3, candidate.id);
      ++counts.changed;
    } else {
      update.bind(1, candidate.observed_mtime_ms).bind(2, candidate.id);
    }
    if (auto done = update.run(); !done) return fail(sql_error(db, done.error()));
  }
  if (auto committed = txn.commit(); !committed) return fail(committed.error());
  return counts;
}

Result<std::uint64_t> library_files_check_all(Library& library) {
  std::int64_t after = 0;
  std::uint64_t total = 0;
  for (;;) {
    auto batch = files_check_batch(library, after, kFileCheckBatchRows);
    if (!batch) return fail(batch.error());
    files_hash_candidates(*batch);
    auto counts = files_hash_results_apply(library, *batch);
    if (!counts) return fail(counts.error());
    total += counts->missing;
    if (!counts->more) return total;
    after = counts->next_after;
  }
}

}  // namespace tarno::upkeep

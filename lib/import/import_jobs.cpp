// The import job store over `import_jobs` and `import_items`.
// Invariants:
//   1. import_job_begin is one transaction: a reader sees all of a call's
//      rows or none, and a failure leaves nothing of the call behind.
//   2. A new job is created only when no job is unfinished; creating it
//      removes every older job (their items go by the foreign key).
//   3. Stored words the program does not know never fail a read.
//
//   no unfinished job --import_job_begin--> running --runner--> paused <-> running
//        running/paused --runner stop / recovery--> interrupted --begin/runner--> running
//        any unfinished --runner / cancel command--> finished | cancelled (finished_at set)
#include "import/import_jobs.h"

#include <array>

#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::import {
using namespace ::tarno::store;
}  // namespace tarno::import

namespace tarno::import {
namespace {

constexpr std::array<std::string_view, 5> kJobWords = {"running", "paused", "interrupted", "cancelled", "finished"};
constexpr std::array<std::string_view, 5> kItemWords = {"pending", "imported", "duplicate", "skipped", "failed"};
constexpr std::array<std::string_view, 14> kCodeWords = {
    "unsupported_format", "cloud_placeholder",
    "source_missing",     "source_unreadable",
    "empty_file",         "too_large",
    "suspicious_archive", "disk_full",
    "library_error",      "internal",
    "already_in_library", "metadata_unreadable",
    "metadata_too_large", "drm",
};

Result<sql::Statement> prepare_plain(sql::Database& db, std::string_view text) {
  auto st = db.prepare(text);
  if (!st) return fail(sql_error(db, st.error()));
  return std::move(*st);
}

Result<void> run_step(sql::Database& db, sql::Statement& st) {
  if (auto done = st.run(); !done) return fail(sql_error(db, done.error()));
  return {};
}

Result<bool> step_row(sql::Database& db, sql::Statement& st) {
  auto row = st.step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row;
}

void rollback_if_open(sql::Database& db) {
  if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
}

Result<std::optional<std::int64_t>> unfinished_job(sql::Database& db) {
  auto st = prepare_plain(db,
                          "SELECT id FROM import_jobs WHERE state IN ('running', 'paused', 'interrupted')\n"
                          "ORDER BY id DESC LIMIT 1");
  if (!st) return fail(st.error());
  auto row = step_row(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int(0));
}

Result<std::int64_t> job_for_items(sql::Database& db) {
  auto found = unfinished_job(db);
  if (!found) return fail(found.error());
  if (*found) {
    auto st = prepare_plain(db, "UPDATE import_jobs SET state = 'running' WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, **found);
    if (auto done = run_step(db, *st); !done) return fail(done.error());
    return **found;
  }
  if (auto done = exec_sql(db, "DELETE FROM import_jobs"); !done) return fail(done.error());
  auto st = prepare_plain(db, "INSERT INTO import_jobs(state, created_at) VALUES ('running', ?1)");
  if (!st) return fail(st.error());
  st->bind(1, now_timestamp());
  if (auto done = run_step(db, *st); !done) return fail(done.error());
  return db.last_insert_rowid();
}

Result<void> items_insert(sql::Database& db, std::int64_t job_id, const std::vector<NewImportItem>& items) {
  for (const NewImportItem& item : items) {
    auto st = prepare_cached(db, "INSERT INTO import_items(job_id, path, state, code) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return fail(st.error());
    st->bind(1, job_id).bind(2, item.path);
    if (item.decided) {
      st->bind(3, import_item_state_word(item.decided->state)).bind(4, import_item_code_word(item.decided->code));
    } else {
      st->bind(3, "pending").bind_null(4);
    }
    if (auto done = run_step(db, *st); !done) return fail(done.error());
  }
  return {};
}

}  // namespace

std::string_view import_job_state_word(ImportJobState state) { return kJobWords.at(static_cast<std::size_t>(state)); }

ImportJobState import_job_state_parse(std::string_view word) {
  if (word == "running") return ImportJobState::running;
  if (word == "paused") return ImportJobState::paused;
  if (word == "cancelled") return ImportJobState::cancelled;
  if (word == "finished") return ImportJobState::finished;
  return ImportJobState::interrupted;
}

std::string_view import_item_state_word(ImportItemState state) {
  return kItemWords.at(static_cast<std::size_t>(state));
}

ImportItemState import_item_state_parse(std::string_view word) {
  for (std::size_t i = 1; i < kItemWords.size(); ++i)
    if (kItemWords[i] == word) return static_cast<ImportItemState>(i);
  return ImportItemState::pending;
}

std::string_view import_item_code_word(ImportItemCode code) { return kCodeWords.at(static_cast<std::size_t>(code)); }

std::optional<ImportItemCode> import_item_code_parse(std::string_view word) {
  for (std::size_t i = 0; i < kCodeWords.size(); ++i)
    if (kCodeWords[i] == word) return static_cast<ImportItemCode>(i);
  return std::nullopt;
}

Result<std::int64_t> import_job_begin(Library& library, const std::vector<NewImportItem>& items) {
  if (auto ok = library.require_writable(); !ok) return fail(ok.error());
  sql::Database& db = library.writer();
  if (auto begun = exec_sql(db, "BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto job = job_for_items(db);
  Result<void> done = job ? items_insert(db, *job, items) : Result<void>(fail(job.error()));
  if (done) done = exec_sql(db, "COMMIT");
  if (!done) {
    rollback_if_open(db);
    return fail(done.error());
  }
  return *job;
}

Result<std::unordered_set<std::string>> import_pending_paths(sql::Database& db) {
  auto st = prepare_plain(db,
                          "SELECT i.path FROM import_items i JOIN import_jobs j ON j.id = i.job_id\n"
                          "WHERE i.state = 'pending' AND j.state IN ('running', 'paused', 'interrupted')");
  if (!st) return fail(st.error());
  std::unordered_set<std::string> paths;
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return paths;
    paths.insert(st->column_text(0));
  }
}

Result<ImportJobCounts> import_job_counts(sql::Database& db, std::int64_t job_id) {
  auto st = prepare_cached(db,
                           "SELECT state, (code IS NOT NULL AND state = 'imported'), "
                           "(other_book_id IS NOT NULL AND state = 'imported'), count(*)\n"
                           "FROM import_items WHERE job_id = ?1 GROUP BY 1, 2, 3");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  ImportJobCounts counts;
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return counts;
    auto n = static_cast<std::uint64_t>(st->column_int(3));
    counts.total += n;
    switch (import_item_state_parse(st->column_text(0))) {
      case ImportItemState::imported:
        counts.imported += n;
        break;
      case ImportItemState::duplicate:
        counts.duplicates += n;
        break;
      case ImportItemState::skipped:
        counts.skipped += n;
        break;
      case ImportItemState::failed:
        counts.failed += n;
        break;
      case ImportItemState::pending:
        counts.pending += n;
        break;
    }
    if (st->column_int(1) != 0) counts.with_code += n;
    if (st->column_int(2) != 0) counts.with_other_book += n;
  }
}

Result<std::optional<ImportJobInfo>> import_job_latest(sql::Database& db) {
  auto st = prepare_plain(db, "SELECT id, state, created_at, finished_at FROM import_jobs ORDER BY id DESC LIMIT 1");
  if (!st) return fail(st.error());
  auto row = step_row(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ImportJobInfo>();
  ImportJobInfo info;
  info.id = st->column_int(0);
  info.state = import_job_state_parse(st->column_text(1));
  info.created_at = st->column_text(2);
  info.finished_at = st->column_optional_text(3);
  auto counts = import_job_counts(db, info.id);
  if (!counts) return fail(counts.error());
  info.counts = *counts;
  return std::optional<ImportJobInfo>(std::move(info));
}

Result<std::pair<std::uint64_t, std::vector<ImportResultItem>>> import_job_results_read(sql::Database& db,
                                                                                        std::int64_t limit) {
  std::pair<std::uint64_t, std::vector<ImportResultItem>> answer{0, {}};
  auto latest = import_job_latest(db);
  if (!latest) return fail(latest.error());
  if (!*latest) return answer;
  const std::int64_t job = (*latest)->id;
  auto total = prepare_plain(db, "SELECT count(*) FROM import_items WHERE job_id = ?1 AND state = 'imported'");
  if (!total) return fail(total.error());
  total->bind(1, job);
  auto counted = step_row(db, *total);
  if (!counted) return fail(counted.error());
  answer.first = static_cast<std::uint64_t>(total->column_int(0));
  auto st = prepare_plain(db,
                          "SELECT i.path, i.book_id, f.path, f.size, f.sha256, f.drm\n"
                          "FROM import_items i JOIN files f ON f.book_id = i.book_id AND f.origin_path = i.path\n"
                          "WHERE i.job_id = ?1 AND i.state = 'imported'\n"
                          "ORDER BY i.id LIMIT ?2");
  if (!st) return fail(st.error());
  st->bind(1, job).bind(2, limit);
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return answer;
    ImportResultItem item{st->column_text(0), st->column_int(1),
                          st->column_text(2), std::max<std::int64_t>(0, st->column_int(3)),
                          st->column_text(4), st->column_int(5) != 0};
    answer.second.push_back(std::move(item));
  }
}

Result<std::vector<ImportItemRecord>> import_item_row_read(sql::Database& db, sql::Statement& query) {
  std::vector<ImportItemRecord> records;
  for (;;) {
    auto row = step_row(db, query);
    if (!row) return fail(row.error());
    if (!*row) return records;
    ImportItemRecord record;
    record.path = query.column_text(0);
    record.state = import_item_state_parse(query.column_text(1));
    if (auto code = query.column_optional_text(2)) record.code = import_item_code_parse(*code);
    if (!query.column_is_null(3)) record.book_id = query.column_int(3);
    if (!query.column_is_null(4)) record.other_book_id = query.column_int(4);
    records.push_back(std::move(record));
  }
}

Result<void> import_job_state_set(Library& library, std::int64_t job_id, ImportJobState state) {
  if (auto ok = library.require_writable(); !ok) return fail(ok.error());
  sql::Database& db = library.writer();
  auto st = prepare_plain(db,
                          "UPDATE import_jobs SET state = ?2,\n"
                          "finished_at = CASE WHEN ?3 THEN ?4 ELSE NULL END\n"
                          "WHERE id = ?1");
  if (!st) return fail(st.error());
  const bool ended = state == ImportJobState::cancelled || state == ImportJobState::finished;
  st->bind(1, job_id).bind(2, import_job_state_word(state)).bind(3, ended ? 1 : 0).bind(4, now_timestamp());
  return run_step(db, *st);
}

std::filesystem::path reader_folder_path(const std::filesystem::path& base, std::string_view key) {
  return base / "readers" / base::sha256_prefix_hex(key, 8);
}

}  // namespace tarno::import

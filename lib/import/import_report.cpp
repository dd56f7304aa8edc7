#include "import/import_report.h"

#include <fmt/format.h>

#include "store/library_settings.h"

namespace tarno::import {
namespace {

// The report leaves out pending items and plain imports without a note.
constexpr std::string_view kReportItems =
    "job_id = ?1 AND state != 'pending'\nAND (state != 'imported' OR code IS NOT NULL OR other_book_id IS NOT NULL)";

}  // namespace

Result<std::pair<std::uint64_t, std::vector<ImportItemRecord>>> import_report_read(sql::Database& db,
                                                                                   std::int64_t job_id,
                                                                                   std::int64_t limit) {
  auto count = db.prepare(fmt::format("SELECT count(*) FROM import_items WHERE {}", kReportItems));
  if (!count) return tl::unexpected(store::sql_error(db, count.error()));
  count->bind(1, job_id);
  auto counted = count->step();
  if (!counted) return tl::unexpected(store::sql_error(db, counted.error()));
  const auto total = static_cast<std::uint64_t>(count->column_int(0));
  auto list = db.prepare(fmt::format(
      "SELECT path, state, code, book_id, other_book_id FROM import_items WHERE {}\n"
      "ORDER BY CASE state WHEN 'failed' THEN 0 WHEN 'skipped' THEN 1 WHEN 'duplicate' THEN 2 ELSE 3 END, id\n"
      "LIMIT ?2",
      kReportItems));
  if (!list) return tl::unexpected(store::sql_error(db, list.error()));
  list->bind(1, job_id).bind(2, limit);
  auto rows = import_item_row_read(db, *list);
  if (!rows) return tl::unexpected(rows.error());
  return std::pair{total, std::move(*rows)};
}

Result<std::vector<std::string>> import_item_paths_read(sql::Database& db, std::int64_t job_id) {
  auto st = db.prepare("SELECT path FROM import_items WHERE job_id = ?1");
  if (!st) return tl::unexpected(store::sql_error(db, st.error()));
  st->bind(1, job_id);
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row) return tl::unexpected(store::sql_error(db, row.error()));
    if (!*row) return out;
    out.push_back(st->column_text(0));
  }
}

Result<void> import_jobs_clear(Library& library) {
  if (auto w = library.require_writable(); !w) return w;
  if (auto r = library.writer().exec("DELETE FROM import_jobs"); !r)
    return tl::unexpected(store::library_error_from_sql(library.writer().get(), r.error()));
  return {};
}

}  // namespace tarno::import

#include "records/provenance.h"

#include "records/names.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {

ProvenanceSource provenance_source_parse(std::string_view word) {
  if (word == "file") return ProvenanceSource::file;
  if (word == "filename") return ProvenanceSource::filename;
  if (word == "calibre") return ProvenanceSource::calibre;
  if (word == "export") return ProvenanceSource::export_;
  if (word == "addon") return ProvenanceSource::addon;
  return ProvenanceSource::user;
}

namespace {

// Columns: field, source, source_id, at.
ProvenanceEntry provenance_entry_from_row(const sql::Statement& st) {
  ProvenanceEntry entry;
  entry.field = st.column_text(0);
  entry.source = provenance_source_parse(st.column_text(1));
  auto source_id = st.column_optional_text(2);
  auto at = st.column_optional_text(3);
  if (entry.source == ProvenanceSource::addon) {
    if (source_id && at) {
      entry.source_id = std::move(source_id);
      entry.at = std::move(at);
    } else {
      entry.source = ProvenanceSource::user;
    }
  } else if (entry.source == ProvenanceSource::user) {
    entry.at = std::move(at);
  }
  return entry;
}

}  // namespace

Result<std::vector<ProvenanceEntry>> provenance_read(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_cached_or_fallback(
      db, "SELECT field, source, source_id, at FROM provenance WHERE book_id = ?1 ORDER BY field",
      "SELECT field, source, NULL, NULL FROM provenance WHERE book_id = ?1 ORDER BY field");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  std::vector<ProvenanceEntry> entries;
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return entries;
    entries.push_back(provenance_entry_from_row(*st));
  }
}

Result<std::unordered_map<std::int64_t, std::vector<ProvenanceEntry>>> provenance_read_many(
    sql::Database& db, const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::vector<ProvenanceEntry>> out;
  if (ids.empty()) return out;
  auto st = prepare_cached_or_fallback(db,
                                       "SELECT field, source, source_id, at, book_id FROM provenance "
                                       "WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, field",
                                       "SELECT field, source, NULL, NULL, book_id FROM provenance "
                                       "WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, field");
  if (!st) return fail(st.error());
  const std::string list = ids_json(ids);
  st->bind(1, std::string_view(list));
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return out;
    out[st->column_int(4)].push_back(provenance_entry_from_row(*st));
  }
}

Result<void> clear_provenance_field(sql::Database& db, std::int64_t book_id, std::string_view field) {
  auto st = prepare_cached(db, "DELETE FROM provenance WHERE book_id = ?1 AND field = ?2");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, field);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

}  // namespace tarno::records

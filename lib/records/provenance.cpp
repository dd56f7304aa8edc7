#include "records/provenance.h"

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
    ProvenanceEntry entry;
    entry.field = st->column_text(0);
    entry.source = provenance_source_parse(st->column_text(1));
    auto source_id = st->column_optional_text(2);
    auto at = st->column_optional_text(3);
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
    entries.push_back(std::move(entry));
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

#include "records/changed_fields.h"

#include <algorithm>

#include "store/library_settings.h"
#include "records/provenance.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

bool same_person(const Contributor& a, const Contributor& b) { return a.name == b.name && a.role == b.role; }

bool same_series(const SeriesRef& a, const SeriesRef& b) {
  if (a.name != b.name || a.index.has_value() != b.index.has_value()) return false;
  return !a.index || *a.index == *b.index;  // NaN never equal
}

bool same_identifier(const Identifier& a, const Identifier& b) { return a.type == b.type && a.value == b.value; }

std::vector<Identifier> identifiers_where(const std::vector<Identifier>& all, bool isbn) {
  std::vector<Identifier> out;
  for (const Identifier& i : all) {
    if ((i.type == "isbn") == isbn) out.push_back(i);
  }
  return out;
}

template <class T, class Eq>
bool same_list(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), eq);
}

bool same_original(const std::optional<Original>& a, const std::optional<Original>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->title == b->title && a->language == b->language);
}

}  // namespace

std::vector<std::string_view> diff_book_meta(const BookMeta& edited, const BookMeta& stored) {
  std::vector<std::string_view> out;
  if (edited.title != stored.title) out.push_back("title");
  if (edited.title_sort != stored.title_sort) out.push_back("title_sort");
  if (edited.subtitle != stored.subtitle) out.push_back("subtitle");
  if (edited.description != stored.description) out.push_back("description");
  if (edited.publisher != stored.publisher) out.push_back("publisher");
  if (edited.published != stored.published) out.push_back("published");
  if (edited.rating != stored.rating) out.push_back("rating");
  if (!same_list(edited.people, stored.people, same_person)) out.push_back("authors");
  if (!same_list(edited.series, stored.series, same_series)) out.push_back("series");
  if (edited.tags != stored.tags) out.push_back("tags");
  if (edited.languages != stored.languages) out.push_back("languages");
  if (!same_list(edited.identifiers, stored.identifiers, same_identifier)) {
    if (!same_list(identifiers_where(edited.identifiers, true), identifiers_where(stored.identifiers, true),
                   same_identifier)) {
      out.push_back("isbn");
    }
    if (!same_list(identifiers_where(edited.identifiers, false), identifiers_where(stored.identifiers, false),
                   same_identifier)) {
      out.push_back("identifiers");
    }
  }
  if (!same_original(edited.original, stored.original)) out.push_back("original");
  return out;
}

Result<void> record_provenance(sql::Database& db, std::int64_t book_id, const ProvenanceEntry& entry) {
  ProvenanceEntry e = entry;
  if (e.source == ProvenanceSource::addon && !(e.source_id && e.at)) e.source = ProvenanceSource::user;
  if (e.source != ProvenanceSource::addon) e.source_id.reset();
  if (e.source != ProvenanceSource::addon && e.source != ProvenanceSource::user) e.at.reset();
  if (e.source == ProvenanceSource::user && entry.source == ProvenanceSource::addon) e.at.reset();
  auto st = prepare_cached_or_fallback(
      db,
      "INSERT INTO provenance(book_id, field, source, source_id, at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source, source_id = excluded.source_id, "
      "at = excluded.at",
      "INSERT INTO provenance(book_id, field, source) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, e.field).bind(3, provenance_source_word(e.source));
  if (sqlite3_bind_parameter_count(st->get()) == 5) st->bind(4, e.source_id).bind(5, e.at);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> record_changed_provenance(sql::Database& db, std::int64_t book_id,
                                       const std::vector<Identifier>& stored_identifiers,
                                       const std::vector<std::string_view>& changed) {
  auto has = [&](std::string_view f) { return std::find(changed.begin(), changed.end(), f) != changed.end(); };
  if (!has("identifiers") || has("isbn")) return {};
  const bool had_isbn = std::any_of(stored_identifiers.begin(), stored_identifiers.end(),
                                    [](const Identifier& i) { return i.type == "isbn"; });
  if (!had_isbn) return {};
  auto rows = provenance_read(db, book_id);
  if (!rows) return fail(rows.error());
  const ProvenanceEntry* identifiers = nullptr;
  for (const ProvenanceEntry& row : *rows) {
    if (row.field == "isbn") return {};
    if (row.field == "identifiers") identifiers = &row;
  }
  if (!identifiers) return {};
  ProvenanceEntry isbn = *identifiers;
  isbn.field = "isbn";
  return record_provenance(db, book_id, isbn);
}

}  // namespace tarno::records

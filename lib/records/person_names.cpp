#include "records/person_names.h"

#include <fmt/format.h>

#include "store/library_settings.h"
#include "schema/migration_steps_detail.h"
#include "records/names.h"
#include "store/statement_cache.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::records

namespace tarno::records {
namespace {

std::string_view table_name(NameTable table) {
  switch (table) {
    case NameTable::series:
      return "series";
    case NameTable::tags:
      return "tags";
    case NameTable::authors:
      break;
  }
  return "authors";
}

}  // namespace

std::string natural_person_name(std::string_view name) {
  std::string text = trim_nfc(name);
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return text;
  const std::string before = trim_nfc(std::string_view(text).substr(0, comma));
  const std::string after = trim_nfc(std::string_view(text).substr(comma + 1));
  if (before.empty() || after.empty()) return text;
  return after + " " + before;
}

Result<std::int64_t> name_row_id(sql::Database& db, NameTable table, std::string_view name) {
  const std::string clean = trim_nfc(name);
  const std::string key = name_fold(clean);
  const std::string_view tname = table_name(table);
  // The table name comes from the fixed list above, never from outside.
  auto insert = prepare_cached(
      db, fmt::format("INSERT INTO {}(name, name_key) VALUES (?1, ?2) ON CONFLICT(name_key) DO NOTHING", tname));
  if (!insert) return fail(insert.error());
  insert->bind(1, clean).bind(2, key);
  if (auto r = insert->run(); !r) return fail(sql_error(db, r.error()));
  auto select = prepare_cached(db, fmt::format("SELECT id FROM {} WHERE name_key = ?1", tname));
  if (!select) return fail(select.error());
  select->bind(1, key);
  auto row = select->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::internal("name row not found after insert"));
  return select->column_int(0);
}

std::optional<std::string> make_match_key(std::string_view title, const std::vector<std::string>& author_names) {
  return detail::match_key_of(title, author_names);
}

ProvenanceEntry user_provenance_entry(std::string_view field, const std::string& at) {
  return ProvenanceEntry{std::string(field), ProvenanceSource::user, std::nullopt, at};
}

ProvenanceMaker user_provenance_maker(std::string at) {
  return [at = std::move(at)](std::string_view field) { return user_provenance_entry(field, at); };
}

}  // namespace tarno::records

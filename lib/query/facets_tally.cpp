// Invariants:
//   1. Only rows with n > 0 are entries: triggers leave rows at 0 behind.
//   2. Usable only with all kept-count triggers present: a table whose
//      triggers are gone no longer follows the library; and only once the
//      counts are made (no "pending" row).
#include "query/facets_tally.h"

#include <string_view>

#include <fmt/format.h>

#include "query/query_rows.h"
#include "schema/migration_steps_tally.h"
#include "store/library_settings.h"
#include "store/schema_probes.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::query

namespace tarno::query::detail {
namespace {

constexpr std::string_view kTallyPresent =
    "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('facet_tally', 'shared_keys')),\n"
    "  (SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name GLOB 'facet_tally_*')";

constexpr std::string_view kTallyScalars =
    "SELECT kind, name, key, n FROM facet_tally WHERE kind IN ('book', 'comic')\n"
    "  AND name IN ('live', 'trash', 'favourite', 'status', 'no_cover', 'no_description', 'no_series', 'with_isbn',\n"
    "               'with_author', 'with_language')";

constexpr std::string_view kTallyAuthors =
    "SELECT a.id, a.name, a.sort, t.n FROM facet_tally t JOIN authors a ON a.id = t.key\n"
    "  WHERE t.kind = ?1 AND t.name = 'author' AND t.n > 0";
constexpr std::string_view kTallySeries =
    "SELECT s.id, s.name, s.sort, t.n FROM facet_tally t JOIN series s ON s.id = t.key\n"
    "  WHERE t.kind = ?1 AND t.name = 'series' AND t.n > 0";
constexpr std::string_view kTallyTags =
    "SELECT g.id, g.name, NULL, t.n FROM facet_tally t JOIN tags g ON g.id = t.key\n"
    "  WHERE t.kind = ?1 AND t.name = 'tag' AND t.n > 0";
constexpr std::string_view kTallyFormats =
    "SELECT key, n FROM facet_tally WHERE kind = ?1 AND name = 'format' AND n > 0 ORDER BY key";
constexpr std::string_view kTallyLanguages =
    "SELECT key, n FROM facet_tally WHERE kind = ?1 AND name = 'language' AND n > 0 ORDER BY key";

std::string_view tally_text(LiveList list) {
  switch (list) {
    case LiveList::authors:
      return kTallyAuthors;
    case LiveList::series:
      return kTallySeries;
    case LiveList::tags:
      return kTallyTags;
    case LiveList::formats:
      return kTallyFormats;
    case LiveList::languages:
      break;
  }
  return kTallyLanguages;
}

void scalar_store(TallyCounts& c, bool own, std::string_view name, std::string_view key, std::int64_t n) {
  if (!own) {
    if (name == "live") c.other_live = n;
    if (name == "trash") c.other_trash = n;
    return;
  }
  if (name == "live") c.live = n;
  if (name == "trash") c.trash = n;
  if (name == "favourite") c.favourite = n;
  if (name == "status" && key == "reading") c.status.reading = n;
  if (name == "status" && key == "finished") c.status.finished = n;
  if (name == "status" && key == "set_aside") c.status.set_aside = n;
  if (name == "no_cover") c.missing.no_cover = n;
  if (name == "no_description") c.missing.no_description = n;
  if (name == "no_series") c.missing.no_series = n;
  if (name == "with_isbn") c.missing.with_isbn = n;
  if (name == "with_author") c.missing.with_author = n;
  if (name == "with_language") c.missing.with_language = n;
}

}  // namespace

Result<bool> tally_usable(QueryContext& context) {
  auto st = prepare_cached(context.connection, kTallyPresent);
  if (!st) return fail(st.error());
  auto row = step_row(context.connection, *st);
  if (!row) return fail(row.error());
  if (!*row) return false;
  if (st->column_int(0) != 2 || st->column_int(1) != schema::detail::kTallyTriggerCount) return false;
  // Counts still being made beside the writer are not yet whole.
  static const std::string kPending =
      fmt::format("SELECT EXISTS (SELECT 1 FROM facet_tally WHERE {})", schema::detail::kTallyPendingRow);
  auto pending = prepare_cached(context.connection, kPending);
  if (!pending) return fail(pending.error());
  auto marked = step_row(context.connection, *pending);
  if (!marked) return fail(marked.error());
  return *marked && pending->column_int(0) == 0;
}

Result<TallyCounts> tally_counts_read(QueryContext& context, BookKind kind) {
  auto st = prepare_cached(context.connection, kTallyScalars);
  if (!st) return fail(st.error());
  TallyCounts counts;
  const std::string_view own = book_kind_word(kind);
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto row_kind = column_string(*st, 0);
    auto name = column_string(*st, 1);
    auto key = column_string(*st, 2);
    auto n = column_integer(*st, 3);
    if (!row_kind) return fail(row_kind.error());
    if (!name) return fail(name.error());
    if (!key) return fail(key.error());
    if (!n) return fail(n.error());
    scalar_store(counts, *row_kind == own, *name, *key, *n);
  }
  counts.missing.live = counts.live;
  return counts;
}

Result<std::vector<LiveEntry>> tally_list_read(QueryContext& context, LiveList list, BookKind kind) {
  auto st = prepare_cached(context.connection, tally_text(list));
  if (!st) return fail(st.error());
  st->bind(1, book_kind_word(kind));
  const bool keyed_by_id = list == LiveList::authors || list == LiveList::series || list == LiveList::tags;
  std::vector<LiveEntry> out;
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return out;
    LiveEntry entry;
    if (keyed_by_id) {
      auto id = column_integer(*st, 0);
      auto name = column_string(*st, 1);
      auto sort = column_optional_string(*st, 2);
      if (!id) return fail(id.error());
      if (!name) return fail(name.error());
      if (!sort) return fail(sort.error());
      entry.id = *id;
      entry.name = std::move(*name);
      entry.sort = std::move(*sort);
    } else {
      auto value = column_string(*st, 0);
      if (!value) return fail(value.error());
      entry.name = std::move(*value);
    }
    auto n = column_integer(*st, keyed_by_id ? 3 : 1);
    if (!n) return fail(n.error());
    entry.count = *n;
    out.push_back(std::move(entry));
  }
}

}  // namespace tarno::query::detail

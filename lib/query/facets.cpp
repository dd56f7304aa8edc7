// Facets and totals.
//
// Invariants:
//   1. Every count is made by SQL over the live items of the space; only
//      status rows, list rows, mark rows and signal groups reach memory.
//   2. A text naming the kind as ?1 has the kind bound when the books table
//      has the kind column; without it the text is adapted and nothing is
//      bound, and the comic space is empty.
//   3. A section not asked for is neither computed nor present.
//   4. On a library that keeps its counts (facets_tally.h) totals, lists and
//      missing parts are read from them; else, with every per-kind index
//      (facets_live.h), they come by subtraction; otherwise the joined
//      statements below run. All three give the same numbers.
#include "query/facets.h"

#include <algorithm>

#include "query/collections.h"
#include "query/duplicates.h"
#include "query/facets_live.h"
#include "query/facets_tally.h"
#include "records/person_names.h"
#include "query/query_rows.h"
#include "textkey/sort_key.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

constexpr std::string_view kStatusCounts =
    "SELECT r.status, count(*) FROM reading_state r\n"
    "     JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = r.book_id AND b.trashed_at IS NULL\n"
    "     WHERE r.status <> 'unread' GROUP BY r.status";
constexpr std::string_view kAuthors =
    "SELECT a.id, a.name, a.sort, count(DISTINCT ba.book_id) FROM authors a\n"
    "     JOIN book_authors ba ON ba.author_id = a.id\n"
    "     JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = ba.book_id AND b.trashed_at IS NULL\n"
    "     GROUP BY a.id";
constexpr std::string_view kSeries =
    "SELECT s.id, s.name, s.sort, count(*) FROM series s\n"
    "     JOIN book_series bs ON bs.series_id = s.id\n"
    "     JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = bs.book_id AND b.trashed_at IS NULL\n"
    "     GROUP BY s.id";
constexpr std::string_view kTags =
    "SELECT t.id, t.name, NULL, count(*) FROM tags t\n"
    "     JOIN book_tags bt ON bt.tag_id = t.id\n"
    "     JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = bt.book_id AND b.trashed_at IS NULL\n"
    "     GROUP BY t.id";
constexpr std::string_view kCollections =
    "SELECT c.id, c.name, c.position, (SELECT count(*) FROM collection_books cb\n"
    "        JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = cb.book_id AND b.trashed_at IS NULL\n"
    "        WHERE cb.collection_id = c.id), c.kind, c.query\n"
    "     FROM collections c WHERE c.book_kind = ?1";
constexpr std::string_view kFormats =
    "SELECT f.format, count(DISTINCT f.book_id) FROM files f\n"
    "     JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL\n"
    "     GROUP BY f.format ORDER BY f.format";
constexpr std::string_view kLanguages =
    "SELECT l.code, count(*) FROM book_languages l\n"
    "     JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = l.book_id AND b.trashed_at IS NULL\n"
    "     GROUP BY l.code ORDER BY l.code";
constexpr std::string_view kLiveOfKind = "SELECT count(*) FROM books WHERE trashed_at IS NULL AND kind = ?1";
constexpr std::string_view kTrashOfKind = "SELECT count(*) FROM books WHERE trashed_at IS NOT NULL AND kind = ?1";

// What one books_facets_build call learns once and shares between sections:
// whether the subtraction counts apply, and the live count of the kind.
struct FacetRun {
  QueryContext& context;
  BookKind kind;
  std::optional<bool> live_counting;
  std::optional<std::int64_t> live;
  std::optional<bool> tally;
  std::optional<detail::TallyCounts> counts;
};

// Whether the kept counts serve this run (never when the context asks for
// counts made from the rows).
Result<bool> tally_in_use(FacetRun& run) {
  if (run.context.counts_from_rows) return false;
  if (!run.tally) {
    auto usable = detail::tally_usable(run.context);
    if (!usable) return fail(usable.error());
    run.tally = *usable;
  }
  return *run.tally;
}

Result<const detail::TallyCounts*> tally_counts(FacetRun& run) {
  if (!run.counts) {
    auto counts = detail::tally_counts_read(run.context, run.kind);
    if (!counts) return fail(counts.error());
    run.counts = *counts;
  }
  return &*run.counts;
}

FacetTotals totals_of(const detail::TallyCounts& c, BookKind kind) {
  FacetTotals t;
  t.all = c.live;
  t.trash = c.trash;
  t.reading = c.status.reading;
  t.finished = c.status.finished;
  t.set_aside = c.status.set_aside;
  t.favourites = c.favourite;
  t.unread = t.all - t.finished - t.set_aside - t.reading;
  t.books_total = kind == BookKind::book ? t.all : c.other_live;
  t.comics_total = kind == BookKind::comic ? t.all : c.other_live;
  t.total_across_spaces = t.all + t.trash + c.other_live + c.other_trash;
  return t;
}

MissingCounts missing_of(const detail::LiveMissingCounts& counts) {
  MissingCounts m;
  m.cover = counts.no_cover;
  m.description = counts.no_description;
  m.series = counts.no_series;
  m.isbn = counts.live - counts.with_isbn;
  m.author = counts.live - counts.with_author;
  m.language = counts.live - counts.with_language;
  return m;
}

Result<bool> live_counting(FacetRun& run) {
  if (!run.live_counting) {
    auto usable = detail::live_counting_usable(run.context);
    if (!usable) return fail(usable.error());
    run.live_counting = *usable;
  }
  return *run.live_counting;
}

Result<std::int64_t> live_count(FacetRun& run) {
  if (!run.live) {
    auto live = detail::live_item_count(run.context, run.kind);
    if (!live) return fail(live.error());
    run.live = *live;
  }
  return *run.live;
}

constexpr std::string_view kFavouritesIndexed =
    "SELECT count(*) FROM books INDEXED BY books_favourites_kind WHERE favourite = 1 AND trashed_at IS NULL AND kind = "
    "?1";
constexpr std::string_view kLiveOfKindIndexed =
    "SELECT count(*) FROM books INDEXED BY books_live_kind WHERE trashed_at IS NULL AND kind = ?1";

struct SortedEntry {
  std::string key;
  FacetEntry entry;
  std::optional<std::int64_t> position;
};

std::string kind_word(BookKind kind) { return std::string(book_kind_word(kind)); }

// Prepares `text` by the common rule: hints stripped and the kind bound with
// the kind column; adapted and nothing bound without it.
Result<CachedStatement> prepare_section(QueryContext& context, std::string_view text, BookKind kind) {
  const bool has_kind = context.has(SchemaFeature::books_kind);
  std::string sql =
      has_kind ? index_hints_strip(context, std::string(text)) : schema_adapt_sql(context, std::string(text));
  auto st = prepare_cached(context.connection, sql);
  if (!st) return fail(st.error());
  std::vector<SqlValue> values;
  if (has_kind) values.emplace_back(kind_word(kind));
  if (auto bound = bind_values(*st, values); !bound) return fail(bound.error());
  return st;
}

Result<std::int64_t> sql_count(QueryContext& context, std::string_view text) {
  auto st = prepare_cached(context.connection, index_hints_strip(context, std::string(text)));
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, {}); !bound) return fail(bound.error());
  return read_count(context.connection, *st);
}

Result<std::int64_t> sql_count_text(QueryContext& context, std::string_view text, const std::string& value) {
  auto st = prepare_cached(context.connection, index_hints_strip(context, std::string(text)));
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, {SqlValue(value)}); !bound) return fail(bound.error());
  return read_count(context.connection, *st);
}

Result<std::int64_t> schema_kind_count(QueryContext& context, std::string_view text, BookKind kind) {
  auto st = prepare_section(context, text, kind);
  if (!st) return fail(st.error());
  return read_count(context.connection, *st);
}

Result<std::int64_t> kind_plain_count(QueryContext& context, std::string_view text, BookKind kind) {
  auto st = prepare_cached(context.connection, text);
  if (!st) return fail(st.error());
  st->bind(1, book_kind_word(kind));
  return read_count(context.connection, *st);
}

Result<void> read_status_counts(QueryContext& context, BookKind kind, FacetTotals& totals) {
  auto st = prepare_section(context, kStatusCounts, kind);
  if (!st) return fail(st.error());
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return {};
    auto count = column_integer(*st, 1);
    auto status = column_string(*st, 0);
    if (!count) return fail(count.error());
    if (!status) return fail(status.error());
    if (*status == "reading") totals.reading = *count;
    if (*status == "finished") totals.finished = *count;
    if (*status == "set_aside") totals.set_aside = *count;
  }
}

// The same totals on a library with every per-kind index: each count reads
// one partial index, and the status counts come by subtraction.
Result<FacetTotals> totals_build_indexed(FacetRun& run) {
  QueryContext& context = run.context;
  FacetTotals t;
  auto all = live_count(run);
  if (!all) return fail(all.error());
  auto trash = sql_count_text(context, kTrashOfKind, kind_word(run.kind));
  if (!trash) return fail(trash.error());
  auto status = detail::live_status_counts(context, run.kind);
  if (!status) return fail(status.error());
  auto favourites = sql_count_text(context, kFavouritesIndexed, kind_word(run.kind));
  if (!favourites) return fail(favourites.error());
  const BookKind other = run.kind == BookKind::book ? BookKind::comic : BookKind::book;
  auto other_live = kind_plain_count(context, kLiveOfKindIndexed, other);
  if (!other_live) return fail(other_live.error());
  auto other_trash = kind_plain_count(context, kTrashOfKind, other);
  if (!other_trash) return fail(other_trash.error());
  t.all = *all;
  t.trash = *trash;
  t.reading = status->reading;
  t.finished = status->finished;
  t.set_aside = status->set_aside;
  t.favourites = *favourites;
  t.unread = t.all - t.finished - t.set_aside - t.reading;
  t.books_total = run.kind == BookKind::book ? t.all : *other_live;
  t.comics_total = run.kind == BookKind::comic ? t.all : *other_live;
  t.total_across_spaces = t.all + t.trash + *other_live + *other_trash;
  return t;
}

Result<FacetTotals> totals_build(QueryContext& context, BookKind kind) {
  FacetTotals t;
  if (!context.has(SchemaFeature::books_kind)) {
    auto live = sql_count(context, "SELECT count(*) FROM books WHERE trashed_at IS NULL");
    if (!live) return fail(live.error());
    auto everything = sql_count(context, "SELECT count(*) FROM books");
    if (!everything) return fail(everything.error());
    t.books_total = *live;
    t.total_across_spaces = *everything;
    if (kind == BookKind::comic) return t;
    if (auto read = read_status_counts(context, kind, t); !read) return fail(read.error());
    auto favourites = sql_count(context, "SELECT count(*) FROM books WHERE favourite = 1 AND trashed_at IS NULL");
    if (!favourites) return fail(favourites.error());
    t.favourites = *favourites;
    t.all = *live;
    t.trash = *everything - *live;
    t.unread = *live - t.set_aside - t.finished - t.reading;
    return t;
  }
  const std::string word = kind_word(kind);
  auto all = sql_count_text(context, kLiveOfKind, word);
  if (!all) return fail(all.error());
  auto trash = sql_count_text(context, kTrashOfKind, word);
  if (!trash) return fail(trash.error());
  t.all = *all;
  t.trash = *trash;
  if (auto read = read_status_counts(context, kind, t); !read) return fail(read.error());
  auto favourites = sql_count_text(
      context, "SELECT count(*) FROM books WHERE favourite = 1 AND trashed_at IS NULL AND kind = ?1", word);
  if (!favourites) return fail(favourites.error());
  t.favourites = *favourites;
  const BookKind other = kind == BookKind::book ? BookKind::comic : BookKind::book;
  auto other_live = kind_plain_count(context, kLiveOfKind, other);
  if (!other_live) return fail(other_live.error());
  auto other_trash = kind_plain_count(context, kTrashOfKind, other);
  if (!other_trash) return fail(other_trash.error());
  t.unread = t.all - t.finished - t.set_aside - t.reading;
  t.books_total = kind == BookKind::book ? t.all : *other_live;
  t.comics_total = kind == BookKind::comic ? t.all : *other_live;
  t.total_across_spaces = t.all + t.trash + *other_live + *other_trash;
  return t;
}

Result<std::int64_t> duplicates_count(QueryContext& context, BookKind kind) {
  auto dismissed = not_duplicate_pairs_read(context, kind);
  if (!dismissed) return fail(dismissed.error());
  auto groups = duplicate_signal_groups_read(context, kind);
  if (!groups) return fail(groups.error());
  return duplicate_books_count(*dismissed, *groups);
}

void sort_entries(std::vector<SortedEntry>& entries, bool by_position) {
  std::stable_sort(entries.begin(), entries.end(), [by_position](const SortedEntry& a, const SortedEntry& b) {
    if (by_position && a.position.has_value() != b.position.has_value()) return a.position.has_value();
    if (by_position && a.position && *a.position != *b.position) return *a.position < *b.position;
    // std::string compares bytes as unsigned; a prefix sorts first.
    if (a.key != b.key) return a.key < b.key;
    return a.entry.id < b.entry.id;
  });
}

std::vector<FacetEntry> drop_keys(std::vector<SortedEntry>& entries) {
  std::vector<FacetEntry> out;
  out.reserve(entries.size());
  for (SortedEntry& e : entries) out.push_back(std::move(e.entry));
  return out;
}

FacetEntry entry_make(std::int64_t id, const std::string& name, const std::optional<std::string>& sort,
                      std::int64_t count, bool author_mode) {
  FacetEntry entry{id, name, {}, count};
  if (author_mode) {
    const std::string_view trimmed = sort.has_value() ? trim_white_space(*sort) : std::string_view();
    entry.sort = textkey::author_sort_form(trimmed.empty() ? std::string_view(name) : trimmed);
    entry.name = natural_person_name(name);
  } else {
    entry.sort = sort.value_or(name);
  }
  return entry;
}

std::vector<FacetEntry> entries_sorted(std::vector<FacetEntry> made, const textkey::SortCollator& collator) {
  std::vector<SortedEntry> entries;
  entries.reserve(made.size());
  for (FacetEntry& entry : made) {
    std::string key = textkey::sort_key(collator, entry.sort);
    entries.push_back(SortedEntry{std::move(key), std::move(entry), std::nullopt});
  }
  sort_entries(entries, false);
  return drop_keys(entries);
}

Result<std::vector<FacetEntry>> facet_entries_read(QueryContext& context, std::string_view text, bool author_mode,
                                                   BookKind kind) {
  if (kind == BookKind::comic && !context.has(SchemaFeature::books_kind)) return std::vector<FacetEntry>{};
  auto collator = query_sort_collator(context);
  if (!collator) return fail(collator.error());
  auto st = prepare_section(context, text, kind);
  if (!st) return fail(st.error());
  std::vector<FacetEntry> made;
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = column_integer(*st, 0);
    auto name = column_string(*st, 1);
    auto sort = column_optional_string(*st, 2);
    auto count = column_integer(*st, 3);
    if (!id) return fail(id.error());
    if (!name) return fail(name.error());
    if (!sort) return fail(sort.error());
    if (!count) return fail(count.error());
    made.push_back(entry_make(*id, *name, *sort, *count, author_mode));
  }
  return entries_sorted(std::move(made), **collator);
}

// facet_entries_read by subtraction counts; same entries, same order.
Result<std::vector<FacetEntry>> facet_entries_counted(QueryContext& context, detail::LiveList list, BookKind kind) {
  auto collator = query_sort_collator(context);
  if (!collator) return fail(collator.error());
  auto rows = detail::live_list_read(context, list, kind);
  if (!rows) return fail(rows.error());
  std::vector<FacetEntry> made;
  made.reserve(rows->size());
  for (const detail::LiveEntry& row : *rows) {
    made.push_back(entry_make(row.id, row.name, row.sort, row.count, list == detail::LiveList::authors));
  }
  return entries_sorted(std::move(made), **collator);
}

Result<std::vector<FacetValueCount>> facet_values_counted(QueryContext& context, detail::LiveList list, BookKind kind) {
  auto rows = detail::live_list_read(context, list, kind);
  if (!rows) return fail(rows.error());
  std::vector<FacetValueCount> out;
  out.reserve(rows->size());
  for (detail::LiveEntry& row : *rows) out.push_back(FacetValueCount{std::move(row.name), row.count});
  return out;
}

Result<std::vector<FacetValueCount>> facet_value_counts_read(QueryContext& context, std::string_view text,
                                                             BookKind kind) {
  std::vector<FacetValueCount> out;
  if (kind == BookKind::comic && !context.has(SchemaFeature::books_kind)) return out;
  auto st = prepare_section(context, text, kind);
  if (!st) return fail(st.error());
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto value = column_string(*st, 0);
    auto count = column_integer(*st, 1);
    if (!value) return fail(value.error());
    if (!count) return fail(count.error());
    out.push_back(FacetValueCount{std::move(*value), *count});
  }
}

Result<void> collections_build(QueryContext& context, BookKind kind, BookFacets& facets) {
  const bool has_kind = context.has(SchemaFeature::books_kind);
  const bool has_book_kind = context.has(SchemaFeature::collections_book_kind);
  std::vector<FacetEntry> entries;
  std::vector<SmartCollectionQuery> smart;
  if (kind == BookKind::book || (has_kind && has_book_kind)) {
    auto collator = query_sort_collator(context);
    if (!collator) return fail(collator.error());
    std::string text(kCollections);
    if (!has_book_kind) text.erase(text.find(" WHERE c.book_kind = ?1"));
    auto st = prepare_section(context, text, kind);
    if (!st) return fail(st.error());
    std::vector<SortedEntry> rows;
    for (;;) {
      auto row = step_row(context.connection, *st);
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = column_integer(*st, 0);
      auto name = column_string(*st, 1);
      auto position = column_optional_integer(*st, 2);
      auto count = column_integer(*st, 3);
      auto collection_kind = column_string(*st, 4);
      auto query_text = column_optional_string(*st, 5);
      if (!id) return fail(id.error());
      if (!name) return fail(name.error());
      if (!position) return fail(position.error());
      if (!count) return fail(count.error());
      if (!collection_kind) return fail(collection_kind.error());
      if (!query_text) return fail(query_text.error());
      std::int64_t members = *count;
      if (*collection_kind == "smart") {
        members = 0;
        std::optional<BookQuery> query;
        if (*query_text) {
          if (auto parsed = book_query_parse(**query_text)) {
            parsed->kind = kind;
            parsed->trash = false;
            if (auto counted = book_query_count(context, *parsed)) members = *counted;
            query = std::move(*parsed);
          }
        }
        smart.push_back(SmartCollectionQuery{*id, std::move(query)});
      }
      std::string key = textkey::sort_key(**collator, *name);
      rows.push_back(SortedEntry{std::move(key), FacetEntry{*id, *name, *name, members}, *position});
    }
    sort_entries(rows, true);
    entries = drop_keys(rows);
  }
  facets.collections = std::move(entries);
  facets.smart_collection_queries = std::move(smart);

  std::vector<CollectionMarkEntry> marks;
  auto has_cloth = prepare_cached(context.connection,
                                  "SELECT EXISTS(SELECT 1 FROM pragma_table_info('collections') WHERE name = 'cloth')");
  if (!has_cloth) return fail(has_cloth.error());
  auto cloth_column = read_count(context.connection, *has_cloth);
  if (!cloth_column) return fail(cloth_column.error());
  if (*cloth_column != 0 && (has_book_kind || kind == BookKind::book)) {
    auto st =
        prepare_cached(context.connection,
                       has_book_kind ? "SELECT id, cloth, glyph FROM collections\n"
                                       "                     WHERE book_kind = ?1 AND (cloth IS NOT NULL OR glyph "
                                       "IS NOT NULL) ORDER BY id"
                                     : "SELECT id, cloth, glyph FROM collections\n"
                                       "                     WHERE cloth IS NOT NULL OR glyph IS NOT NULL ORDER BY id");
    if (!st) return fail(st.error());
    if (has_book_kind) st->bind(1, book_kind_word(kind));
    for (;;) {
      auto row = step_row(context.connection, *st);
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = column_integer(*st, 0);
      auto cloth = column_optional_integer(*st, 1);
      auto glyph = column_optional_string(*st, 2);
      if (!id) return fail(id.error());
      if (!cloth) return fail(cloth.error());
      if (!glyph) return fail(glyph.error());
      CollectionMark mark = collection_mark_normalize(*cloth, *glyph);
      if (!mark.cloth && !mark.glyph) continue;
      marks.push_back(CollectionMarkEntry{*id, mark.cloth, std::move(mark.glyph)});
    }
  }
  facets.collection_marks = std::move(marks);
  return {};
}

Result<MissingCounts> missing_build(QueryContext& context, BookKind kind) {
  MissingCounts m;
  if (kind == BookKind::comic && !context.has(SchemaFeature::books_kind)) return m;
  const bool has_cover = context.has(SchemaFeature::files_has_cover);
  const std::string_view texts[] = {
      "SELECT count(*) FROM books b INDEXED BY books_live_kind WHERE b.trashed_at IS NULL AND b.kind = ?1",
      has_cover ? "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND b.cover IS NULL\n"
                  "                 AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id AND f.has_cover = 1)"
                : "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND b.cover IS NULL",
      "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND (b.description IS NULL OR "
      "b.description = '')",
      "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND b.series_key IS NULL",
      "SELECT count(DISTINCT i.book_id) FROM identifiers i\n"
      "             JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = i.book_id AND b.trashed_at IS "
      "NULL\n"
      "             WHERE i.type = 'isbn'",
      "SELECT count(DISTINCT ba.book_id) FROM book_authors ba\n"
      "             JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = ba.book_id AND b.trashed_at IS "
      "NULL\n"
      "             WHERE ba.role = 'author'",
      "SELECT count(DISTINCT l.book_id) FROM book_languages l\n"
      "             JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = l.book_id AND b.trashed_at IS "
      "NULL",
  };
  std::int64_t counts[7] = {};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto count = schema_kind_count(context, texts[i], kind);
    if (!count) return fail(count.error());
    counts[i] = *count;
  }
  m.cover = counts[1];
  m.description = counts[2];
  m.series = counts[3];
  m.isbn = counts[0] - counts[4];
  m.author = counts[0] - counts[5];
  m.language = counts[0] - counts[6];
  return m;
}

Result<MissingCounts> missing_build_indexed(FacetRun& run) {
  auto live = live_count(run);
  if (!live) return fail(live.error());
  auto counts = detail::live_missing_counts(run.context, run.kind, *live);
  if (!counts) return fail(counts.error());
  return missing_of(*counts);
}

detail::LiveList live_list_of(FacetSection section) {
  switch (section) {
    case FacetSection::authors:
      return detail::LiveList::authors;
    case FacetSection::series:
      return detail::LiveList::series;
    case FacetSection::tags:
      return detail::LiveList::tags;
    case FacetSection::formats:
      return detail::LiveList::formats;
    default:
      return detail::LiveList::languages;
  }
}

Result<void> entries_section_build(FacetRun& run, FacetSection section, BookFacets& facets) {
  auto indexed = live_counting(run);
  if (!indexed) return fail(indexed.error());
  auto& field = section == FacetSection::authors  ? facets.authors
                : section == FacetSection::series ? facets.series
                                                  : facets.tags;
  if (*indexed) {
    auto entries = facet_entries_counted(run.context, live_list_of(section), run.kind);
    if (!entries) return fail(entries.error());
    field = std::move(*entries);
    return {};
  }
  const std::string_view text = section == FacetSection::authors  ? kAuthors
                                : section == FacetSection::series ? kSeries
                                                                  : kTags;
  auto entries = facet_entries_read(run.context, text, section == FacetSection::authors, run.kind);
  if (!entries) return fail(entries.error());
  field = std::move(*entries);
  return {};
}

Result<void> values_section_build(FacetRun& run, FacetSection section, BookFacets& facets) {
  auto indexed = live_counting(run);
  if (!indexed) return fail(indexed.error());
  const bool formats = section == FacetSection::formats;
  auto counts = *indexed ? facet_values_counted(run.context, live_list_of(section), run.kind)
                         : facet_value_counts_read(run.context, formats ? kFormats : kLanguages, run.kind);
  if (!counts) return fail(counts.error());
  (formats ? facets.formats : facets.languages) = std::move(*counts);
  return {};
}

Result<void> tally_section_build(FacetRun& run, FacetSection section, BookFacets& facets) {
  if (section == FacetSection::totals || section == FacetSection::missing) {
    auto counts = tally_counts(run);
    if (!counts) return fail(counts.error());
    if (section == FacetSection::totals) facets.totals = totals_of(**counts, run.kind);
    if (section == FacetSection::missing) facets.missing = missing_of((*counts)->missing);
    return {};
  }
  const detail::LiveList list = live_list_of(section);
  auto rows = detail::tally_list_read(run.context, list, run.kind);
  if (!rows) return fail(rows.error());
  if (section == FacetSection::formats || section == FacetSection::languages) {
    std::vector<FacetValueCount> out;
    out.reserve(rows->size());
    for (detail::LiveEntry& row : *rows) out.push_back(FacetValueCount{std::move(row.name), row.count});
    (section == FacetSection::formats ? facets.formats : facets.languages) = std::move(out);
    return {};
  }
  auto collator = query_sort_collator(run.context);
  if (!collator) return fail(collator.error());
  std::vector<FacetEntry> made;
  made.reserve(rows->size());
  for (const detail::LiveEntry& row : *rows) {
    made.push_back(entry_make(row.id, row.name, row.sort, row.count, list == detail::LiveList::authors));
  }
  auto& field = section == FacetSection::authors  ? facets.authors
                : section == FacetSection::series ? facets.series
                                                  : facets.tags;
  field = entries_sorted(std::move(made), **collator);
  return {};
}

Result<void> section_build(FacetRun& run, FacetSection section, BookFacets& facets) {
  QueryContext& context = run.context;
  const BookKind kind = run.kind;
  auto tally = tally_in_use(run);
  if (!tally) return fail(tally.error());
  if (*tally && section != FacetSection::duplicates && section != FacetSection::collections) {
    return tally_section_build(run, section, facets);
  }
  switch (section) {
    case FacetSection::totals: {
      auto indexed = live_counting(run);
      if (!indexed) return fail(indexed.error());
      auto totals = *indexed ? totals_build_indexed(run) : totals_build(context, kind);
      if (!totals) return fail(totals.error());
      facets.totals = *totals;
      return {};
    }
    case FacetSection::duplicates: {
      auto count = duplicates_count(context, kind);
      if (!count) return fail(count.error());
      facets.duplicates = *count;
      return {};
    }
    case FacetSection::authors:
    case FacetSection::series:
    case FacetSection::tags:
      return entries_section_build(run, section, facets);
    case FacetSection::collections:
      return collections_build(context, kind, facets);
    case FacetSection::formats:
    case FacetSection::languages:
      return values_section_build(run, section, facets);
    case FacetSection::missing: {
      auto indexed = live_counting(run);
      if (!indexed) return fail(indexed.error());
      auto missing = *indexed ? missing_build_indexed(run) : missing_build(context, kind);
      if (!missing) return fail(missing.error());
      facets.missing = *missing;
      return {};
    }
  }
  return {};
}

nlohmann::json entries_json(const std::vector<FacetEntry>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const FacetEntry& e : entries)
    out.push_back({{"id", e.id}, {"name", e.name}, {"sort", e.sort}, {"count", e.count}});
  return out;
}

nlohmann::json values_json(const std::vector<FacetValueCount>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const FacetValueCount& v : values) out.push_back({{"value", v.value}, {"count", v.count}});
  return out;
}

}  // namespace

nlohmann::json book_facets_to_json(const BookFacets& facets) {
  nlohmann::json out = nlohmann::json::object();
  if (const auto& t = facets.totals) {
    out["totals"] = {{"all", t->all},
                     {"trash", t->trash},
                     {"unread", t->unread},
                     {"reading", t->reading},
                     {"finished", t->finished},
                     {"setAside", t->set_aside},
                     {"favourites", t->favourites},
                     {"booksTotal", t->books_total},
                     {"comicsTotal", t->comics_total},
                     {"totalAcrossSpaces", t->total_across_spaces}};
  }
  if (facets.duplicates) out["duplicates"] = *facets.duplicates;
  if (facets.authors) out["authors"] = entries_json(*facets.authors);
  if (facets.series) out["series"] = entries_json(*facets.series);
  if (facets.tags) out["tags"] = entries_json(*facets.tags);
  if (facets.collections) out["collections"] = entries_json(*facets.collections);
  if (facets.formats) out["formats"] = values_json(*facets.formats);
  if (facets.languages) out["languages"] = values_json(*facets.languages);
  if (const auto& m = facets.missing) {
    out["missing"] = {{"cover", m->cover}, {"description", m->description}, {"series", m->series},
                      {"isbn", m->isbn},   {"author", m->author},           {"language", m->language}};
  }
  return out;
}

Result<BookFacets> books_facets_build(QueryContext& context, const std::vector<FacetSection>& sections, BookKind kind) {
  BookFacets facets;
  FacetRun run{context, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (FacetSection section : sections) {
    if (auto built = section_build(run, section, facets); !built) return fail(built.error());
  }
  return facets;
}

}  // namespace tarno::query

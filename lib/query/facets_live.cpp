// Live counts by subtraction.
//
// Invariants:
//   1. Every net count equals the count of the same rows joined to the live
//      books of the kind: the excluded set is exactly the books rows that are
//      trashed or of another kind, so "all rows" minus "rows of excluded
//      books" leaves the rows of live books of the kind. (Link rows whose
//      book no longer exists cannot occur: the store enforces foreign keys.)
//   2. Every index named here was checked by live_counting_usable first.
//   3. All counting happens in SQL; C++ only subtracts two counts per entry.
#include "query/facets_live.h"

#include <array>
#include <map>
#include <string_view>
#include <unordered_map>

#include "store/library_settings.h"
#include "query/query_rows.h"
#include "store/schema_probes.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query::detail {
namespace {

struct ExpectedIndex {
  std::string_view name;
  std::string_view definition;
};

constexpr std::array<ExpectedIndex, 6> kIndexes = {{
    {"books_trashed_kind", "CREATE INDEX books_trashed_kind ON books(kind, id) WHERE trashed_at IS NOT NULL"},
    {"books_favourites_kind",
     "CREATE INDEX books_favourites_kind ON books(kind, id) WHERE favourite = 1 AND trashed_at IS NULL"},
    {"books_no_cover_kind",
     "CREATE INDEX books_no_cover_kind ON books(kind, id) WHERE trashed_at IS NULL AND cover IS NULL"},
    {"books_no_description_kind",
     "CREATE INDEX books_no_description_kind ON books(kind, id) WHERE trashed_at IS NULL AND (description IS NULL "
     "OR description = '')"},
    {"books_no_series_kind",
     "CREATE INDEX books_no_series_kind ON books(kind, id) WHERE trashed_at IS NULL AND series_key IS NULL"},
    {"files_has_cover", "CREATE INDEX files_has_cover ON files(book_id) WHERE has_cover = 1"},
}};

struct ListTexts {
  std::string_view every;  // no parameter: key, [name, sort,] count
  std::string_view gone;   // kind as ?1: key, count
  bool keyed_by_id;
};

constexpr ListTexts kAuthors = {
    "SELECT a.id, a.name, a.sort, v.n FROM\n"
    "  (SELECT author_id, count(DISTINCT book_id) AS n FROM book_authors GROUP BY author_id) v\n"
    "  JOIN authors a ON a.id = v.author_id",
    TB_EXCLUDED_BOOKS
    "SELECT ba.author_id, count(DISTINCT ba.book_id) FROM excluded e\n"
    "  JOIN book_authors ba ON ba.book_id = e.id GROUP BY ba.author_id",
    true};
constexpr ListTexts kSeries = {
    "SELECT s.id, s.name, s.sort, v.n FROM\n"
    "  (SELECT series_id, count(*) AS n FROM book_series GROUP BY series_id) v\n"
    "  JOIN series s ON s.id = v.series_id",
    TB_EXCLUDED_BOOKS
    "SELECT bs.series_id, count(*) FROM excluded e\n"
    "  JOIN book_series bs ON bs.book_id = e.id GROUP BY bs.series_id",
    true};
constexpr ListTexts kTags = {
    "SELECT t.id, t.name, NULL, v.n FROM\n"
    "  (SELECT tag_id, count(*) AS n FROM book_tags GROUP BY tag_id) v\n"
    "  JOIN tags t ON t.id = v.tag_id",
    TB_EXCLUDED_BOOKS
    "SELECT bt.tag_id, count(*) FROM excluded e\n"
    "  JOIN book_tags bt ON bt.book_id = e.id GROUP BY bt.tag_id",
    true};
constexpr ListTexts kFormats = {"SELECT format, count(DISTINCT book_id) FROM files GROUP BY format ORDER BY format",
                                TB_EXCLUDED_BOOKS
                                "SELECT f.format, count(DISTINCT f.book_id) FROM excluded e\n"
                                "  JOIN files f ON f.book_id = e.id GROUP BY f.format",
                                false};
constexpr ListTexts kLanguages = {"SELECT code, count(*) FROM book_languages GROUP BY code ORDER BY code",
                                  TB_EXCLUDED_BOOKS
                                  "SELECT l.code, count(*) FROM excluded e\n"
                                  "  JOIN book_languages l ON l.book_id = e.id GROUP BY l.code",
                                  false};

constexpr std::string_view kStatusEvery =
    "SELECT status, count(*) FROM reading_state WHERE status <> 'unread' GROUP BY status";
constexpr std::string_view kStatusGone = TB_EXCLUDED_BOOKS
    "SELECT r.status, count(*) FROM excluded e\n"
    "  JOIN reading_state r ON r.book_id = e.id WHERE r.status <> 'unread' GROUP BY r.status";

constexpr std::string_view kLive =
    "SELECT count(*) FROM books INDEXED BY books_live_kind WHERE trashed_at IS NULL AND kind = ?1";
constexpr std::string_view kNoCoverCandidates =
    "SELECT count(*) FROM books b INDEXED BY books_no_cover_kind\n"
    "  WHERE b.kind = ?1 AND b.trashed_at IS NULL AND b.cover IS NULL";
constexpr std::string_view kFilesWithCover =
    "SELECT count(*) FROM files INDEXED BY files_has_cover WHERE has_cover = 1";
// Walks the candidates, probing each for a file with a cover.
constexpr std::string_view kNoCoverByBooks =
    "SELECT count(*) FROM books b INDEXED BY books_no_cover_kind\n"
    "  WHERE b.kind = ?1 AND b.trashed_at IS NULL AND b.cover IS NULL\n"
    "  AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id AND f.has_cover = 1)";
// Walks the files with a cover, probing each for a candidate book.
constexpr std::string_view kCandidatesWithCoverFile =
    "SELECT count(DISTINCT f.book_id) FROM files f INDEXED BY files_has_cover\n"
    "  JOIN books b INDEXED BY books_no_cover_kind\n"
    "    ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL AND b.cover IS NULL\n"
    "  WHERE f.has_cover = 1";
constexpr std::string_view kNoDescription =
    "SELECT count(*) FROM books INDEXED BY books_no_description_kind\n"
    "  WHERE kind = ?1 AND trashed_at IS NULL AND (description IS NULL OR description = '')";
constexpr std::string_view kNoSeries =
    "SELECT count(*) FROM books INDEXED BY books_no_series_kind\n"
    "  WHERE kind = ?1 AND trashed_at IS NULL AND series_key IS NULL";

struct HavingTexts {
  std::string_view every;  // no parameter
  std::string_view gone;   // kind as ?1
};

constexpr HavingTexts kWithIsbn = {"SELECT count(DISTINCT book_id) FROM identifiers WHERE type = 'isbn'",
                                   TB_EXCLUDED_BOOKS
                                   "SELECT count(DISTINCT i.book_id) FROM excluded e\n"
                                   "  JOIN identifiers i ON i.book_id = e.id WHERE i.type = 'isbn'"};
constexpr HavingTexts kWithAuthor = {
    "SELECT count(*) FROM (SELECT DISTINCT book_id FROM book_authors WHERE role = 'author')", TB_EXCLUDED_BOOKS
    "SELECT count(DISTINCT ba.book_id) FROM excluded e\n"
    "  JOIN book_authors ba ON ba.book_id = e.id WHERE ba.role = 'author'"};
constexpr HavingTexts kWithLanguage = {"SELECT count(*) FROM (SELECT DISTINCT book_id FROM book_languages)",
                                       TB_EXCLUDED_BOOKS
                                       "SELECT count(DISTINCT l.book_id) FROM excluded e\n"
                                       "  JOIN book_languages l ON l.book_id = e.id"};

#undef TB_EXCLUDED_BOOKS

const ListTexts& texts_of(LiveList list) {
  switch (list) {
    case LiveList::authors:
      return kAuthors;
    case LiveList::series:
      return kSeries;
    case LiveList::tags:
      return kTags;
    case LiveList::formats:
      return kFormats;
    case LiveList::languages:
      break;
  }
  return kLanguages;
}

// Prepares `text`, binding the kind to ?1 when the text has a parameter.
Result<CachedStatement> prepare_kind(QueryContext& context, std::string_view text, BookKind kind) {
  auto st = prepare_cached(context.connection, text);
  if (!st) return fail(st.error());
  std::vector<SqlValue> values;
  if (sqlite3_bind_parameter_count(st->get()) > 0) values.emplace_back(std::string(book_kind_word(kind)));
  if (auto bound = bind_values(*st, values); !bound) return fail(bound.error());
  return st;
}

Result<std::int64_t> count_of(QueryContext& context, std::string_view text, BookKind kind) {
  auto st = prepare_kind(context, text, kind);
  if (!st) return fail(st.error());
  return read_count(context.connection, *st);
}

Result<std::int64_t> net_count(QueryContext& context, const HavingTexts& texts, BookKind kind) {
  auto every = count_of(context, texts.every, kind);
  if (!every) return fail(every.error());
  auto gone = count_of(context, texts.gone, kind);
  if (!gone) return fail(gone.error());
  return *every - *gone;
}

// Column 0 as the key text of a value list, or the id text of an entry list.
Result<std::string> key_of(const sql::Statement& st, bool keyed_by_id) {
  if (!keyed_by_id) return column_string(st, 0);
  auto id = column_integer(st, 0);
  if (!id) return fail(id.error());
  return std::to_string(*id);
}

Result<std::unordered_map<std::string, std::int64_t>> gone_counts(QueryContext& context, const ListTexts& texts,
                                                                  BookKind kind) {
  std::unordered_map<std::string, std::int64_t> gone;
  auto st = prepare_kind(context, texts.gone, kind);
  if (!st) return fail(st.error());
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return gone;
    auto key = key_of(*st, texts.keyed_by_id);
    auto count = column_integer(*st, 1);
    if (!key) return fail(key.error());
    if (!count) return fail(count.error());
    gone[*key] = *count;
  }
}

Result<LiveEntry> entry_of(const sql::Statement& st, bool keyed_by_id) {
  LiveEntry entry;
  const int count_column = keyed_by_id ? 3 : 1;
  if (keyed_by_id) {
    auto id = column_integer(st, 0);
    auto name = column_string(st, 1);
    auto sort = column_optional_string(st, 2);
    if (!id) return fail(id.error());
    if (!name) return fail(name.error());
    if (!sort) return fail(sort.error());
    entry.id = *id;
    entry.name = std::move(*name);
    entry.sort = std::move(*sort);
  } else {
    auto value = column_string(st, 0);
    if (!value) return fail(value.error());
    entry.name = std::move(*value);
  }
  auto count = column_integer(st, count_column);
  if (!count) return fail(count.error());
  entry.count = *count;
  return entry;
}

}  // namespace

Result<bool> live_counting_usable(QueryContext& context) {
  if (!context.has(SchemaFeature::books_kind) || !context.has(SchemaFeature::live_kind_index) ||
      !context.has(SchemaFeature::files_has_cover)) {
    return false;
  }
  for (const ExpectedIndex& index : kIndexes) {
    auto stored = read_index_sql(context.connection, index.name);
    if (!stored) return fail(stored.error());
    if (!*stored || !**stored || !index_definitions_match(***stored, index.definition)) return false;
  }
  return true;
}

Result<std::vector<LiveEntry>> live_list_read(QueryContext& context, LiveList list, BookKind kind) {
  const ListTexts& texts = texts_of(list);
  auto gone = gone_counts(context, texts, kind);
  if (!gone) return fail(gone.error());
  auto st = prepare_kind(context, texts.every, kind);
  if (!st) return fail(st.error());
  std::vector<LiveEntry> out;
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto entry = entry_of(*st, texts.keyed_by_id);
    if (!entry) return fail(entry.error());
    if (!gone->empty()) {
      const auto it = gone->find(texts.keyed_by_id ? std::to_string(entry->id) : entry->name);
      if (it != gone->end()) entry->count -= it->second;
    }
    if (entry->count > 0) out.push_back(std::move(*entry));
  }
}

Result<LiveStatusCounts> live_status_counts(QueryContext& context, BookKind kind) {
  std::map<std::string, std::int64_t> counts;
  for (const bool subtract : {false, true}) {
    auto st = prepare_kind(context, subtract ? kStatusGone : kStatusEvery, kind);
    if (!st) return fail(st.error());
    for (;;) {
      auto row = step_row(context.connection, *st);
      if (!row) return fail(row.error());
      if (!*row) break;
      auto status = column_string(*st, 0);
      auto count = column_integer(*st, 1);
      if (!status) return fail(status.error());
      if (!count) return fail(count.error());
      counts[*status] += subtract ? -*count : *count;
    }
  }
  return LiveStatusCounts{counts["reading"], counts["finished"], counts["set_aside"]};
}

Result<std::int64_t> live_item_count(QueryContext& context, BookKind kind) { return count_of(context, kLive, kind); }

Result<LiveMissingCounts> live_missing_counts(QueryContext& context, BookKind kind, std::int64_t live) {
  LiveMissingCounts m;
  m.live = live;
  auto candidates = count_of(context, kNoCoverCandidates, kind);
  if (!candidates) return fail(candidates.error());
  m.no_cover = *candidates;
  if (*candidates > 0) {
    auto with_cover = count_of(context, kFilesWithCover, kind);
    if (!with_cover) return fail(with_cover.error());
    // Probe from the smaller side: the candidate books or the files with a cover.
    if (*with_cover > 0 && *candidates <= *with_cover) {
      auto missing = count_of(context, kNoCoverByBooks, kind);
      if (!missing) return fail(missing.error());
      m.no_cover = *missing;
    } else if (*with_cover > 0) {
      auto covered = count_of(context, kCandidatesWithCoverFile, kind);
      if (!covered) return fail(covered.error());
      m.no_cover = *candidates - *covered;
    }
  }
  const std::pair<std::string_view, std::int64_t*> plain[] = {{kNoDescription, &m.no_description},
                                                              {kNoSeries, &m.no_series}};
  for (const auto& [text, field] : plain) {
    auto count = count_of(context, text, kind);
    if (!count) return fail(count.error());
    *field = *count;
  }
  const std::pair<const HavingTexts*, std::int64_t*> having[] = {
      {&kWithIsbn, &m.with_isbn}, {&kWithAuthor, &m.with_author}, {&kWithLanguage, &m.with_language}};
  for (const auto& [texts, field] : having) {
    auto count = net_count(context, *texts, kind);
    if (!count) return fail(count.error());
    *field = *count;
  }
  return m;
}

}  // namespace tarno::query::detail

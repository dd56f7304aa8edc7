#include "app/books/details.h"

#include <cmath>
#include <limits>
#include <set>

#include "app/books/rows_json.h"
#include "app/books/selection.h"
#include "app/books/task.h"
#include "query/bulk_reads.h"
#include "query/list_rows.h"
#include "records/other_names.h"
#include "records/person_names.h"
#include "query/query_order.h"
#include "query/query_rows.h"

namespace tarno::app::books {
namespace book = ::tarno::book;
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace query = ::tarno::query;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The SHA-256 of the first file in the order: not derived from another first, then lowest id.
std::optional<std::string> first_file_hash(const std::vector<records::BookFileRecord>& files) {
  const records::BookFileRecord* best = nullptr;
  for (const auto& f : files)
    if (!best || (best->derived_from && !f.derived_from)) best = &f;
  if (!best) return std::nullopt;
  return best->sha256;
}

Json files_json(const std::vector<records::BookFileRecord>& files) {
  Json out = Json::array();
  for (const auto& f : files) {
    Json j = {{"id", f.id}, {"format", f.format}, {"size", f.size}, {"path", f.path}, {"missing", f.missing}};
    if (f.derived_from) j["derivedFrom"] = *f.derived_from;
    j["readable"] = format_readable(f.format);
    j["drm"] = f.drm;
    out.push_back(std::move(j));
  }
  return out;
}

Json provenance_json(const std::vector<records::ProvenanceEntry>& entries) {
  Json out = Json::array();
  for (const auto& p : entries) {
    Json j = {{"field", p.field}, {"source", records::provenance_source_word(p.source)}};
    if (p.source_id) j["addon"] = *p.source_id;
    if (p.at) j["at"] = *p.at;
    out.push_back(std::move(j));
  }
  return out;
}

void reading_json(Json& out, const std::optional<records::ReadingState>& reading) {
  out["status"] = reading ? records::reading_status_text(reading->status) : "unread";
  if (!reading) return;
  if (reading->progress) out["progress"] = number(*reading->progress);
  if (reading->last_opened_at) out["lastOpenedAt"] = *reading->last_opened_at;
  if (reading->read_at) out["readAt"] = *reading->read_at;
  if (reading->finished_at) out["finishedAt"] = *reading->finished_at;
  if (reading->origin.kind != records::ReadingOriginKind::here && !reading->origin.name.empty())
    out["readOn"] = reading->origin.name;
}

}  // namespace

Json book_view_build(const records::BookRecord& r) {
  const book::BookMeta& m = r.meta;
  Json out = {{"id", r.id}, {"revision", r.revision}, {"title", m.title}};
  if (m.subtitle) out["subtitle"] = *m.subtitle;
  Json authors = Json::array();
  for (const auto& p : m.people) authors.push_back({{"name", records::natural_person_name(p.name)}, {"role", p.role}});
  out["authors"] = std::move(authors);
  Json series = Json::array();
  for (const auto& s : m.series) {
    Json j = {{"name", s.name}};
    if (s.index) j["index"] = number(*s.index);
    series.push_back(std::move(j));
  }
  out["series"] = std::move(series);
  out["tags"] = m.tags;
  out["languages"] = m.languages;
  if (m.publisher) out["publisher"] = *m.publisher;
  if (m.published) out["published"] = *m.published;
  if (m.description) out["description"] = *m.description;
  out["favourite"] = m.favourite;
  if (m.rating && *m.rating >= 1 && *m.rating <= 10) out["rating"] = *m.rating;
  Json identifiers = Json::array();
  for (const auto& i : m.identifiers) identifiers.push_back({{"kind", i.type}, {"value", i.value}});
  out["identifiers"] = std::move(identifiers);
  reading_json(out, r.reading);
  out["addedAt"] = r.added_at;
  if (r.trashed_at) out["trashedAt"] = *r.trashed_at;
  out["files"] = files_json(r.files);
  if (r.cover) {
    out["cover"] = *r.cover;
  } else if (auto hash = first_file_hash(r.files)) {
    out["cover"] = *hash;
  }
  out["customCover"] = r.cover.has_value();
  out["coverCrop"] = r.cover_crop;
  out["provenance"] = provenance_json(r.provenance);
  if (m.original && m.original->title) {
    Json original = {{"title", *m.original->title}};
    if (m.original->language) original["language"] = *m.original->language;
    out["original"] = std::move(original);
  }
  out["kind"] = m.kind == book::BookKind::comic ? "comic" : "book";
  if (r.comic_rtl) out["comicRtl"] = *r.comic_rtl;
  if (r.comic_pages) out["comicPages"] = *r.comic_pages;
  return out;
}

store::Result<Json> book_details_load(query::QueryContext& context, std::int64_t id) {
  sql::Database& db = context.connection;
  auto record = records::read_book(db, id);
  if (!record) return tl::unexpected(record.error());
  auto count_st = query::prepare_query(db, "SELECT count(*) FROM annotations WHERE book_id = ?1");
  if (!count_st) return tl::unexpected(count_st.error());
  count_st->bind(1, id);
  auto count = query::read_count(db, *count_st);
  if (!count) return tl::unexpected(count.error());
  Json out = book_view_build(*record);
  Json also = Json::array();
  std::set<std::string> walked;
  for (const auto& person : record->meta.people) {
    if (!walked.insert(person.name).second) continue;
    auto names = records::author_other_names_read(db, person.name);
    if (!names) return tl::unexpected(names.error());
    if (names->empty()) continue;
    Json list = Json::array();
    for (const auto& n : *names) {
      Json j = {{"name", n.name}};
      if (n.language) j["language"] = *n.language;
      list.push_back(std::move(j));
    }
    also.push_back({{"author", records::natural_person_name(person.name)}, {"names", std::move(list)}});
  }
  out["also"] = std::move(also);
  out["annotationCount"] = std::min<std::int64_t>(*count, std::numeric_limits<std::uint32_t>::max());
  return out;
}

namespace {

void books_details(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    if (!args_ok(inv, id) || !main_window(inv)) return;
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& c) { return book_details_load(c, *id); });
    });
  });
}

// ---- shared fields -----------------------------------------------------------

constexpr std::size_t kSharedTags = 200;
constexpr std::uint64_t kFirstRows = 5;

struct Shared {
  std::int64_t count = 0;
  Json fields = Json::object();
};

// The selection's WHERE text: the query's clause, then the id list as one bound JSON array.
query::WhereClause selection_where(query::QueryContext& context, const query::BookSelection& s) {
  query::WhereClause where = query::book_query_where_build(context, s.query);
  where.sql +=
      s.all ? " AND b.id NOT IN (SELECT value FROM json_each(?))" : " AND b.id IN (SELECT value FROM json_each(?))";
  where.values.emplace_back(records::ids_json(s.all ? s.exclude : s.include));
  return where;
}

std::string summary_sql(query::QueryContext& context, const query::WhereClause& where) {
  const bool rating = context.has(store::SchemaFeature::books_rating);
  return fmt::format(
      "WITH sel(id) AS MATERIALIZED (SELECT b.id FROM books b{}),\n"
      "au(book_id, sig) AS (SELECT book_id, group_concat(role || char(31) || author_id, char(30)) FROM\n"
      "  (SELECT ba.book_id, ba.role, ba.author_id FROM book_authors ba JOIN sel ON sel.id = ba.book_id\n"
      "   ORDER BY ba.book_id, ba.position, ba.role) GROUP BY book_id),\n"
      "se(book_id, name) AS (SELECT bs.book_id, s.name FROM book_series bs JOIN sel ON sel.id = bs.book_id\n"
      "  JOIN series s ON s.id = bs.series_id\n"
      "  WHERE bs.position = (SELECT min(x.position) FROM book_series x WHERE x.book_id = bs.book_id)),\n"
      "la(book_id, code) AS (SELECT bl.book_id, bl.code FROM book_languages bl JOIN sel ON sel.id = bl.book_id\n"
      "  WHERE bl.position = (SELECT min(x.position) FROM book_languages x WHERE x.book_id = bl.book_id))\n"
      "SELECT count(*), count(DISTINCT coalesce(b.publisher, '')), min(coalesce(b.publisher, '')),\n"
      "  count(DISTINCT b.favourite), min(b.favourite),\n"
      "  count(DISTINCT coalesce(r.status, 'unread')), min(coalesce(r.status, 'unread')),\n"
      "  count(DISTINCT coalesce(au.sig, '')), min(CASE WHEN au.sig IS NOT NULL THEN sel.id END),\n"
      "  count(DISTINCT coalesce(se.name, '')), min(coalesce(se.name, '')),\n"
      "  count(DISTINCT coalesce(la.code, '')), min(coalesce(la.code, '')),\n"
      "  (SELECT coalesce(sum(size), 0) FROM files WHERE book_id IN (SELECT id FROM sel)),\n"
      "  {}\n"
      "FROM sel JOIN books b ON b.id = sel.id LEFT JOIN reading_state r ON r.book_id = sel.id\n"
      "LEFT JOIN au ON au.book_id = sel.id LEFT JOIN se ON se.book_id = sel.id LEFT JOIN la ON la.book_id = sel.id",
      where.sql,
      rating ? "count(DISTINCT coalesce(b.rating, 0)), min(coalesce(b.rating, 0))" : "count(DISTINCT 0), min(0)");
}

store::Result<Json> contributors_json(sql::Database& db, std::int64_t book_id) {
  auto st = query::prepare_query(db,
                                 "SELECT a.name, ba.role FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                                 "WHERE ba.book_id = ?1 ORDER BY ba.position, ba.role");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  auto people = query::contributors_read(db, *st);
  if (!people) return tl::unexpected(people.error());
  Json out = Json::array();
  for (const auto& [name, role] : *people)
    out.push_back({{"name", records::natural_person_name(name)}, {"role", book::contributor_role_word(role)}});
  return out;
}

Json text_counts_json(const std::vector<query::TextCount>& counts) {
  Json out = Json::array();
  for (const auto& [value, count] : counts) out.push_back({{"value", value}, {"count", count}});
  return out;
}

// The summary row's shared values into `out`; the lowest id with contributors, if shared.
store::Result<std::optional<std::int64_t>> summary_read(query::QueryContext& context, const query::WhereClause& where,
                                                        Shared& out) {
  sql::Database& db = context.connection;
  auto st = query::prepare_query(db, query::index_hints_strip(context, summary_sql(context, where)));
  if (!st) return tl::unexpected(st.error());
  if (auto bound = query::bind_values(*st, where.values); !bound) return tl::unexpected(bound.error());
  auto row = query::step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return tl::unexpected(store::LibraryError::internal("selection summary returned no row"));
  Json& f = out.fields;
  out.count = st->column_int(0);
  auto shared = [&](int column) { return st->column_int(column) == 1; };
  auto text = [&](int column) { return st->column_text(column); };
  if (shared(1)) f["publisher"] = text(2);
  if (shared(3)) f["favourite"] = st->column_int(4) != 0;
  if (shared(5)) {
    std::string status = text(6);
    f["status"] = status == "reading" || status == "finished" || status == "set_aside" ? status : "unread";
  }
  if (shared(9)) f["series"] = text(10);
  if (shared(11)) f["language"] = text(12);
  f["size"] = st->column_int(13);
  if (shared(14)) {
    auto rating = query::shared_rating_read(*st);
    if (!rating) return tl::unexpected(rating.error());
    f["rating"] = *rating ? Json(**rating) : Json(nullptr);
  }
  if (!shared(7)) return std::optional<std::int64_t>();
  if (st->column_is_null(8)) {
    if (out.count >= 1) f["authors"] = Json::array();
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(st->column_int(8));
}

store::Result<Json> shared_fields_load(query::QueryContext& context, const query::BookSelection& selection) {
  sql::Database& db = context.connection;
  const query::WhereClause where = selection_where(context, selection);
  Shared shared;
  auto with_people = summary_read(context, where, shared);
  if (!with_people) return tl::unexpected(with_people.error());
  if (*with_people) {
    auto people = contributors_json(db, **with_people);
    if (!people) return tl::unexpected(people.error());
    shared.fields["authors"] = std::move(*people);
  }
  const std::string in_selection = fmt::format("(SELECT b.id FROM books b{})", where.sql);
  auto tags = query::value_counts_read(
      context, where,
      fmt::format("SELECT t.name, count(*) FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id IN {} "
                  "GROUP BY t.id ORDER BY count(*) DESC, t.name_key LIMIT {}",
                  in_selection, kSharedTags));
  if (!tags) return tl::unexpected(tags.error());
  auto formats = query::value_counts_read(
      context, where,
      fmt::format("SELECT f.format, count(DISTINCT f.book_id) FROM files f WHERE f.book_id IN {} "
                  "GROUP BY f.format ORDER BY f.format",
                  in_selection));
  if (!formats) return tl::unexpected(formats.error());
  auto first_ids = query::query_ids_limited(context, selection.query, where, kFirstRows);
  if (!first_ids) return tl::unexpected(first_ids.error());
  auto first = query::book_rows_fill(context, *first_ids);
  if (!first) return tl::unexpected(first.error());
  Json out = shared.fields;
  out["count"] = shared.count;
  out["tags"] = text_counts_json(*tags);
  out["formats"] = text_counts_json(*formats);
  out["first"] = book_rows_to_json(*first);
  if (shared.count > static_cast<std::int64_t>(kFirstRows)) {
    std::optional<std::int64_t> last_id;
    if (selection.query.trash) {
      auto st = query::prepare_query(
          db, query::index_hints_strip(
                  context,
                  fmt::format("SELECT b.id FROM books b{} ORDER BY b.trashed_at ASC, b.id ASC LIMIT 1", where.sql)));
      if (!st) return tl::unexpected(st.error());
      if (auto bound = query::bind_values(*st, where.values); !bound) return tl::unexpected(bound.error());
      auto ids = query::read_ids(db, *st);
      if (!ids) return tl::unexpected(ids.error());
      if (!ids->empty()) last_id = ids->front();
    } else {
      query::BookQuery turned = selection.query;
      turned.reverse = !turned.reverse;
      auto ids = query::query_ids_limited(context, turned, where, 1);
      if (!ids) return tl::unexpected(ids.error());
      if (!ids->empty()) last_id = ids->front();
    }
    if (last_id) {
      auto last = query::book_rows_fill(context, {*last_id});
      if (!last) return tl::unexpected(last.error());
      if (!last->empty()) out["last"] = book_row_to_json(last->front());
    }
  }
  return out;
}

void books_shared(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto selection = arg_selection(inv, "selection");
    if (!args_ok(inv, selection) || !main_window(inv)) return;
    if (auto refused = selection_check(*selection)) return refuse(inv, *refused);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& c) { return shared_fields_load(c, *selection); });
    });
  });
}

constexpr ipc::CommandRow kDetailsRows[] = {
    {"books_shared", ipc::CommandKind::async, books_shared},
    {"books_details", ipc::CommandKind::async, books_details},
};

}  // namespace

std::span<const ipc::CommandRow> details_command_rows() { return kDetailsRows; }

}  // namespace tarno::app::books

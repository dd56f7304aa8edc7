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
#include "query/selection_shared.h"
#include "reading/annotation_import.h"

namespace tarno::app::books {
namespace book = ::tarno::book;
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace query = ::tarno::query;
namespace reading = ::tarno::reading;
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
  auto count = reading::annotation_count_read(db, id);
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
  out["annotationCount"] = std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max());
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

Json contributors_json(const std::vector<query::NamedContributor>& people) {
  Json out = Json::array();
  for (const auto& [name, role] : people)
    out.push_back({{"name", records::natural_person_name(name)}, {"role", book::contributor_role_word(role)}});
  return out;
}

Json text_counts_json(const std::vector<query::TextCount>& counts) {
  Json out = Json::array();
  for (const auto& [value, count] : counts) out.push_back({{"value", value}, {"count", count}});
  return out;
}

// The values all books of the selection share.
store::Result<Json> summary_json(query::QueryContext& context, const query::SelectionSummary& summary) {
  Json f = Json::object();
  if (summary.publisher) f["publisher"] = *summary.publisher;
  if (summary.favourite) f["favourite"] = *summary.favourite;
  if (summary.status) {
    const std::string& status = *summary.status;
    f["status"] = status == "reading" || status == "finished" || status == "set_aside" ? status : "unread";
  }
  if (summary.series) f["series"] = *summary.series;
  if (summary.language) f["language"] = *summary.language;
  f["size"] = summary.size;
  if (summary.rating) f["rating"] = *summary.rating ? Json(**summary.rating) : Json(nullptr);
  if (summary.authors_of) {
    auto people = query::book_contributors_read(context.connection, *summary.authors_of);
    if (!people) return tl::unexpected(people.error());
    f["authors"] = contributors_json(*people);
  } else if (summary.authors_shared && summary.count >= 1) {
    f["authors"] = Json::array();
  }
  return f;
}

store::Result<Json> shared_fields_load(query::QueryContext& context, const query::BookSelection& selection) {
  const query::WhereClause where = query::selection_where_build(context, selection);
  auto summary = query::selection_summary_read(context, where);
  if (!summary) return tl::unexpected(summary.error());
  auto fields = summary_json(context, *summary);
  if (!fields) return tl::unexpected(fields.error());
  auto tags = query::selection_tag_counts_read(context, where, kSharedTags);
  if (!tags) return tl::unexpected(tags.error());
  auto formats = query::selection_format_counts_read(context, where);
  if (!formats) return tl::unexpected(formats.error());
  auto first_ids = query::query_ids_limited(context, selection.query, where, kFirstRows);
  if (!first_ids) return tl::unexpected(first_ids.error());
  auto first = query::book_rows_fill(context, *first_ids);
  if (!first) return tl::unexpected(first.error());
  Json out = std::move(*fields);
  out["count"] = summary->count;
  out["tags"] = text_counts_json(*tags);
  out["formats"] = text_counts_json(*formats);
  out["first"] = book_rows_to_json(*first);
  if (summary->count > static_cast<std::int64_t>(kFirstRows)) {
    std::optional<std::int64_t> last_id;
    if (selection.query.trash) {
      auto id = query::selection_first_trashed_read(context, where);
      if (!id) return tl::unexpected(id.error());
      last_id = *id;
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

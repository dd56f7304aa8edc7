#include "app/books/facets_json.h"

#include <map>

namespace tarno::app::books {
namespace book = ::tarno::book;
namespace query = ::tarno::query;
using Json = nlohmann::json;

namespace {

Json entries(const std::optional<std::vector<query::FacetEntry>>& list) {
  Json out = Json::array();
  if (!list) return out;
  for (const auto& e : *list) out.push_back({{"id", e.id}, {"name", e.name}, {"sort", e.sort}, {"count", e.count}});
  return out;
}

Json value_counts(const std::optional<std::vector<query::FacetValueCount>>& list) {
  Json out = Json::array();
  if (!list) return out;
  for (const auto& v : *list) out.push_back({{"value", v.value}, {"count", v.count}});
  return out;
}

Json query_json(query::BookQuery query, book::BookKind space) {
  query.kind = space;
  query.trash = false;
  Json out = Json::parse(query::book_query_serialize(query));
  if (space == book::BookKind::book) out.erase("kind");
  return out;
}

Json collections(const query::BookFacets& facets, book::BookKind space) {
  Json out = Json::array();
  if (!facets.collections) return out;
  std::map<std::int64_t, const query::CollectionMarkEntry*> marks;
  if (facets.collection_marks)
    for (const auto& m : *facets.collection_marks) marks[m.id] = &m;
  std::map<std::int64_t, const query::SmartCollectionQuery*> smart;
  if (facets.smart_collection_queries)
    for (const auto& s : *facets.smart_collection_queries) smart[s.id] = &s;
  for (const auto& e : *facets.collections) {
    Json c = {{"id", e.id}, {"name", e.name}, {"sort", e.sort}, {"count", e.count}};
    auto mark = marks.find(e.id);
    c["cloth"] = mark != marks.end() && mark->second->cloth ? Json(*mark->second->cloth) : Json(nullptr);
    c["glyph"] = mark != marks.end() && mark->second->glyph ? Json(*mark->second->glyph) : Json(nullptr);
    auto s = smart.find(e.id);
    c["smart"] = s != smart.end();
    if (s != smart.end() && s->second->query) c["query"] = query_json(*s->second->query, space);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Json totals_json(const query::FacetTotals& t) {
  return Json{{"all", t.all},
              {"trash", t.trash},
              {"unread", t.unread},
              {"reading", t.reading},
              {"finished", t.finished},
              {"setAside", t.set_aside},
              {"favourites", t.favourites},
              {"booksTotal", t.books_total},
              {"totalAcrossSpaces", t.total_across_spaces},
              {"comicsTotal", t.comics_total}};
}

Json facets_reply_json(const query::BookFacets& facets, book::BookKind space) {
  const query::MissingCounts missing = facets.missing.value_or(query::MissingCounts{});
  return Json{{"totals", totals_json(facets.totals.value_or(query::FacetTotals{}))},
              {"duplicates", facets.duplicates.value_or(0)},
              {"authors", entries(facets.authors)},
              {"series", entries(facets.series)},
              {"tags", entries(facets.tags)},
              {"collections", collections(facets, space)},
              {"formats", value_counts(facets.formats)},
              {"languages", value_counts(facets.languages)},
              {"missing",
               {{"cover", missing.cover},
                {"description", missing.description},
                {"series", missing.series},
                {"isbn", missing.isbn},
                {"author", missing.author},
                {"language", missing.language}}}};
}

}  // namespace tarno::app::books

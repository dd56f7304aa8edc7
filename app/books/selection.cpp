#include "app/books/selection.h"

#include <fmt/format.h>

#include "app/books/args.h"

namespace tarno::app::books {
namespace query = ::tarno::query;
using Json = nlohmann::json;

namespace {

std::string json_type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    default:
      return fmt::format("integer `{}`", v.dump());
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_type_word(v), expected);
}

tl::expected<std::vector<std::int64_t>, std::string> read_ids(const Json& v) {
  if (!v.is_array()) return tl::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::int64_t> ids;
  ids.reserve(v.size());
  for (const Json& item : v) {
    if (auto problem = detail::int64_problem(item)) return tl::unexpected(*problem);
    ids.push_back(item.get<std::int64_t>());
  }
  return ids;
}

tl::expected<bool, std::string> read_flag(const Json& v) {
  if (!v.is_boolean()) return tl::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

unsigned filter_nodes(const query::Filter& f) {
  if (const auto* any = std::get_if<query::filter::Any>(&f.value)) {
    unsigned n = 1;
    for (const query::Filter& child : any->filters) n += filter_nodes(child);
    return n;
  }
  if (const auto* negated = std::get_if<query::filter::Not>(&f.value)) return 1 + filter_nodes(*negated->inner);
  return 1;
}

unsigned filter_depth(const query::Filter& f) {
  if (const auto* any = std::get_if<query::filter::Any>(&f.value)) {
    unsigned deepest = 0;
    for (const query::Filter& child : any->filters) deepest = std::max(deepest, filter_depth(child));
    return 1 + deepest;
  }
  if (const auto* negated = std::get_if<query::filter::Not>(&f.value)) return 1 + filter_depth(*negated->inner);
  return 0;
}

}  // namespace

tl::expected<query::BookQuery, std::string> book_query_from_value(const Json& value) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct BookQuery"));
  // A null kind means "no kind given", which the store's reader spells by
  // leaving the key out; the books space is its default.
  const Json* source = &value;
  Json copy;
  if (auto it = value.find("kind"); it != value.end() && it->is_null()) {
    copy = value;
    copy.erase("kind");
    source = &copy;
  }
  auto parsed = query::book_query_parse(source->dump());
  if (!parsed) return tl::unexpected(parsed.error().message);
  return std::move(*parsed);
}

tl::expected<query::BookSelection, std::string> book_selection_from_value(const Json& value) {
  query::BookSelection selection;
  // The same four values, as an object or in the order query, all, include, exclude.
  const Json* parts[4] = {nullptr, nullptr, nullptr, nullptr};
  if (value.is_object()) {
    constexpr std::string_view kKeys[4] = {"query", "all", "include", "exclude"};
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(kKeys[i]);
      if (it != value.end()) parts[i] = &*it;
    }
    if (!parts[0]) return tl::unexpected(std::string("missing field `query`"));
  } else if (value.is_array()) {
    if (value.empty())
      return tl::unexpected(std::string("invalid length 0, expected struct BookSelection with 4 elements"));
    if (value.size() > 4)
      return tl::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) parts[i] = &value[i];
  } else {
    return tl::unexpected(invalid_type(value, "struct BookSelection"));
  }
  auto query = book_query_from_value(*parts[0]);
  if (!query) return tl::unexpected(query.error());
  selection.query = std::move(*query);
  if (parts[1]) {
    auto all = read_flag(*parts[1]);
    if (!all) return tl::unexpected(all.error());
    selection.all = *all;
  }
  for (int i = 2; i < 4; ++i) {
    if (!parts[i]) continue;
    auto ids = read_ids(*parts[i]);
    if (!ids) return tl::unexpected(ids.error());
    (i == 2 ? selection.include : selection.exclude) = std::move(*ids);
  }
  return selection;
}

std::optional<std::string> book_query_check(const query::BookQuery& query) {
  unsigned nodes = 0;
  for (const query::Filter& f : query.filters) nodes += filter_nodes(f);
  if (nodes > kMaxFilterNodes) return "too many filters";
  for (const query::Filter& f : query.filters)
    if (filter_depth(f) > kMaxFilterDepth) return "filter too deep";
  if (query.search && query.search->size() > kMaxSearchBytes) return "search too long";
  return std::nullopt;
}

std::optional<std::string> selection_check(const query::BookSelection& selection) {
  if (selection.include.size() > kMaxSelectionIds || selection.exclude.size() > kMaxSelectionIds)
    return "selection too large";
  return book_query_check(selection.query);
}

}  // namespace tarno::app::books

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "meta/epub.h"
#include "meta/extract.h"
#include "meta/text_clean.h"

namespace tarno::meta {
namespace {

using reader::MarkupElement;
using Elements = std::vector<const MarkupElement*>;

struct Refinement {
  std::string property;
  std::string value;
};
using Refinements = std::unordered_map<std::string, std::vector<Refinement>>;

// The first attribute with this local name, skipping "xmlns..." declarations.
std::optional<std::string_view> attr_local(const MarkupElement& e, std::string_view local) {
  for (const auto& [name, value] : e.attributes) {
    if (name.size() >= 5 && name.starts_with("xmlns")) continue;
    if (reader::markup_local_name(name) == local) return std::string_view(value);
  }
  return std::nullopt;
}

std::string own_text(const MarkupElement& e) {
  std::string out;
  for (const auto& child : e.children)
    if (const auto* t = std::get_if<std::string>(&child)) out.append(*t);
  if (const std::size_t lt = out.find('<'); lt != std::string::npos) out.resize(lt);
  return out;
}

Refinements refinement_table(const Elements& metas) {
  Refinements table;
  for (const auto* m : metas) {
    const auto refines = reader::element_attr(*m, "refines");
    const auto property = reader::element_attr(*m, "property");
    if (!refines || !property) continue;
    std::string_view key = trim_space(*refines);
    while (!key.empty() && key.front() == '#') key.remove_prefix(1);
    table[std::string(key)].push_back({ascii_lower(trim_space(*property)), std::string(trim_space(own_text(*m)))});
  }
  return table;
}

std::optional<std::string> refinement(const Refinements& table, const MarkupElement& e, std::string_view property) {
  const auto id = attr_local(e, "id");
  if (!id) return std::nullopt;
  const auto it = table.find(std::string(*id));
  if (it == table.end()) return std::nullopt;
  for (const auto& r : it->second)
    if (r.property == property) return r.value;
  return std::nullopt;
}

std::optional<ContributorRole> role_of(std::string_view text) {
  const std::string r = ascii_lower(trim_space(text));
  if (r == "aut" || r == "author") return ContributorRole::author;
  if (r == "trl" || r == "translator") return ContributorRole::translator;
  if (r == "edt" || r == "editor") return ContributorRole::editor;
  if (r == "ill" || r == "illustrator") return ContributorRole::illustrator;
  return std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  s = trim_space(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  if (s.empty() || s[0] == '+') return std::nullopt;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

void read_people(const MarkupElement& root, const Refinements& table, ExtractedMeta& meta) {
  struct Kept {
    Contributor person;
    std::optional<std::int64_t> seq;
  };
  std::vector<Kept> kept;
  for (const bool creators : {true, false}) {
    for (const auto* e : reader::xml_collect_by_local_name(root, creators ? "creator" : "contributor")) {
      std::optional<std::string> role_text = refinement(table, *e, "role");
      if (!role_text)
        if (auto a = attr_local(*e, "role")) role_text = std::string(*a);
      std::optional<ContributorRole> role;
      if (!role_text) {
        if (!creators) continue;
        role = ContributorRole::author;
      } else {
        role = role_of(*role_text);
        if (!role) continue;
      }
      std::optional<std::string> file_as = refinement(table, *e, "file-as");
      if (!file_as)
        if (auto a = attr_local(*e, "file-as")) file_as = std::string(*a);
      std::optional<std::int64_t> seq;
      if (auto d = refinement(table, *e, "display-seq")) seq = parse_i64(*d);
      auto person =
          person_from_text(own_text(*e), file_as ? std::optional<std::string_view>(*file_as) : std::nullopt, *role);
      if (!person) continue;
      const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
        return k.person.name == person->name && k.person.role == person->role;
      });
      if (!repeat) kept.push_back({std::move(*person), seq});
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.seq && b.seq) return *a.seq < *b.seq;
    return a.seq.has_value() && !b.seq.has_value();
  });
  meta.authors.clear();
  for (auto& k : kept) {
    if (meta.authors.size() >= 50) break;
    meta.authors.push_back(std::move(k.person));
  }
}

void read_identifier(const MarkupElement& e, const Refinements& table, ExtractedMeta& meta) {
  auto value = meta_text_clean(own_text(e), 200);
  if (!value) return;
  std::optional<std::string> scheme;
  if (auto a = attr_local(e, "scheme"))
    scheme = std::string(*a);
  else
    scheme = refinement(table, e, "identifier-type");
  if (scheme) scheme = ascii_lower(trim_space(*scheme));
  const std::string lower = ascii_lower(*value);
  if (auto isbn = meta_isbn_normalize(*value); isbn && (!scheme || *scheme == "isbn" || *scheme == "isbn-13" ||
                                                        *scheme == "15" || lower.starts_with("urn:isbn"))) {
    meta_identifier_push(meta.identifiers, "isbn", *isbn);
    return;
  }
  if (lower.starts_with("urn:uuid:")) return meta_identifier_push(meta.identifiers, "uuid", lower.substr(9));
  if (lower.starts_with("urn:doi:")) return meta_identifier_push(meta.identifiers, "doi", lower.substr(8));
  if (lower.starts_with("doi:")) return meta_identifier_push(meta.identifiers, "doi", lower.substr(4));
  if (!scheme || *scheme == "isbn") return;
  if (scheme->find("asin") != std::string::npos) return meta_identifier_push(meta.identifiers, "asin", *value);
  const bool word = !scheme->empty() && scheme->size() <= 20 && std::all_of(scheme->begin(), scheme->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (word) meta_identifier_push(meta.identifiers, *scheme, *value);
}

void read_series(const Elements& metas, const Refinements& table, ExtractedMeta& meta) {
  std::vector<std::pair<std::string, std::optional<double>>> candidates;
  for (const auto* m : metas) {
    const auto property = attr_local(*m, "property");
    if (!property || trim_space(*property) != "belongs-to-collection") continue;
    if (reader::element_attr(*m, "refines")) continue;
    if (auto type = refinement(table, *m, "collection-type"); type && ascii_lower(trim_space(*type)) != "series")
      continue;
    std::optional<double> index;
    if (auto pos = refinement(table, *m, "group-position")) index = series_index_parse(*pos);
    candidates.emplace_back(own_text(*m), index);
  }
  auto named = [&](std::string_view wanted) -> const MarkupElement* {
    for (const auto* m : metas)
      if (auto n = attr_local(*m, "name"); n && trim_space(*n) == wanted) return m;
    return nullptr;
  };
  if (const auto* calibre = named("calibre:series")) {
    if (auto content = attr_local(*calibre, "content")) {
      std::optional<double> index;
      if (const auto* idx = named("calibre:series_index"))
        if (auto c = attr_local(*idx, "content")) index = series_index_parse(*c);
      candidates.emplace_back(std::string(*content), index);
    }
  }
  std::vector<SeriesRef> series;
  for (auto& [name, index] : candidates) {
    if (series.size() >= 10) break;
    auto clean = meta_text_clean(name, 200);
    if (!clean) continue;
    const std::string lower = unicode_lower(*clean);
    const bool repeat =
        std::any_of(series.begin(), series.end(), [&](const SeriesRef& s) { return unicode_lower(s.name) == lower; });
    if (!repeat) series.push_back({std::move(*clean), index});
  }
  series_index_first(series);
  meta.series = std::move(series);
}

}  // namespace

void epub_metadata_read(const MarkupElement& root, ExtractedMeta& meta) {
  const Elements metas = reader::xml_collect_by_local_name(root, "meta");
  const Refinements table = refinement_table(metas);
  auto title_type = [&](const MarkupElement& e) {
    auto t = refinement(table, e, "title-type");
    return t ? ascii_lower(*t) : std::string();
  };
  const Elements titles = reader::xml_collect_by_local_name(root, "title");
  const MarkupElement* main = nullptr;
  const MarkupElement* sub = nullptr;
  for (const auto* t : titles) {
    const std::string type = title_type(*t);
    if (!main && type == "main") main = t;
    if (!sub && type == "subtitle") sub = t;
  }
  if (!main && !titles.empty()) main = titles.front();
  meta.title = main ? meta_text_clean(own_text(*main), 500) : std::nullopt;
  meta.subtitle = sub ? meta_text_clean(own_text(*sub), 500) : std::nullopt;

  read_people(root, table, meta);
  for (const auto* l : reader::xml_collect_by_local_name(root, "language"))
    if (auto lang = meta_language_normalize(own_text(*l)); lang && !meta_list_contains(meta.languages, *lang))
      meta.languages.push_back(*lang);
  for (const auto* id : reader::xml_collect_by_local_name(root, "identifier")) read_identifier(*id, table, meta);

  const Elements publishers = reader::xml_collect_by_local_name(root, "publisher");
  meta.publisher = publishers.empty() ? std::nullopt : meta_text_clean(own_text(*publishers.front()), 200);

  const Elements dates = reader::xml_collect_by_local_name(root, "date");
  const MarkupElement* date = dates.empty() ? nullptr : dates.front();
  for (const auto* d : dates)
    if (auto ev = attr_local(*d, "event"); ev && ascii_lower(*ev) == "publication") {
      date = d;
      break;
    }
  meta.published = date ? meta_date_normalize(own_text(*date)) : std::nullopt;

  const Elements descriptions = reader::xml_collect_by_local_name(root, "description");
  meta.description = descriptions.empty()
                         ? std::nullopt
                         : meta_description_clean(meta_html_to_text(reader::element_text(*descriptions.front())));

  for (const auto* s : reader::xml_collect_by_local_name(root, "subject")) {
    if (meta.tags.size() >= 50) break;
    auto tag = meta_text_clean(own_text(*s), 100);
    if (!tag) continue;
    const std::string lower = unicode_lower(*tag);
    if (std::none_of(meta.tags.begin(), meta.tags.end(),
                     [&](const std::string& t) { return unicode_lower(t) == lower; }))
      meta.tags.push_back(std::move(*tag));
  }
  read_series(metas, table, meta);
}

}  // namespace tarno::meta

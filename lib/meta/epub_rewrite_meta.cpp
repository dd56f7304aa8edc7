// The metadata section of a package document, rewritten in place:
//   1. every byte outside the package start tag and the metadata content is kept;
//   2. inside the content only the elements this rewrite owns (and refinements
//      of removed elements) go; everything else keeps its bytes and order;
//   3. the new block is appended after the kept content, so a second rewrite
//      removes exactly what the first one wrote.
#include <fmt/format.h>

#include "meta/epub_rewrite.h"
#include "meta/tag_scan.h"
#include "meta/text_clean.h"
#include "meta/writeback_text.h"

namespace tarno::meta {

namespace {

constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";
constexpr int kMaxContainerDepth = 4;

struct RoleElement {
  std::string_view role;
  std::string_view element;
  std::string_view code;  // MARC relator
};
constexpr RoleElement kRoles[] = {
    {"author", "dc:creator", "aut"},
    {"translator", "dc:contributor", "trl"},
    {"editor", "dc:contributor", "edt"},
    {"illustrator", "dc:contributor", "ill"},
};

const RoleElement* role_element(std::string_view role) {
  for (const RoleElement& r : kRoles)
    if (r.role == role) return &r;
  return nullptr;
}

std::string_view rtrim_space(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (trimmed.empty()) return text.substr(0, 0);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

bool istarts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

bool attr_is(std::string_view tag, std::string_view attr, std::string_view wanted) {
  const auto value = tag_attr_value(tag, attr);
  return value && ascii_lower(trim_space(*value)) == wanted;
}

bool is_container(std::string_view lname, std::string_view tag, int depth) {
  return (lname == "dc-metadata" || lname == "x-metadata") && depth < kMaxContainerDepth && !tag.ends_with("/>");
}

// The trimmed text between an element's start tag and its last '<'; nothing
// when that is empty or the element is self-closing.
std::optional<std::string> element_value(std::string_view element, std::size_t start_len) {
  if (element.size() == start_len) return std::nullopt;
  const std::size_t last = element.rfind('<');
  if (last == std::string_view::npos || last < start_len) return std::nullopt;
  const std::string_view value = trim_space(element.substr(start_len, last - start_len));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

enum class Fate { keep, remove, container };

struct PruneState {
  const std::optional<std::string>& unique_id;
  bool has_languages;
  bool keep_uuid;
  std::set<std::string>& removed_ids;
  std::vector<std::string>& kept_identifiers;
};

Fate identifier_fate(PruneState& s, std::string_view element, std::size_t start_len,
                     std::optional<std::string_view> id) {
  const auto value = element_value(element, start_len);
  const bool unique = id && s.unique_id && *id == *s.unique_id;
  if (unique || (s.keep_uuid && value && istarts(*value, "urn:uuid:"))) {
    if (value) s.kept_identifiers.push_back(*value);
    return Fate::keep;
  }
  return Fate::remove;
}

Fate element_fate(PruneState& s, std::string_view lname, std::string_view tag, std::string_view element,
                  std::optional<std::string_view> id, int depth) {
  static constexpr std::string_view kOwned[] = {"title",     "creator",     "contributor", "subject",
                                                "publisher", "description", "date"};
  for (std::string_view owned : kOwned)
    if (lname == owned) return Fate::remove;
  if (lname == "language") return s.has_languages ? Fate::remove : Fate::keep;
  if (lname == "meta") {
    const bool series = attr_is(tag, "property", "belongs-to-collection") || attr_is(tag, "name", "calibre:series") ||
                        attr_is(tag, "name", "calibre:series_index");
    return series ? Fate::remove : Fate::keep;
  }
  if (lname == "identifier") return identifier_fate(s, element, tag.size(), id);
  if (is_container(lname, tag, depth)) return Fate::container;
  return Fate::keep;
}

// Walks `content` element by element. `decide` returns the fate of one start
// tag's element; containers are rewritten by `recurse` on their inner text.
template <class Decide, class Recurse>
std::string prune_walk(std::string_view content, Decide decide, Recurse recurse) {
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    const std::size_t lt = content.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(content.substr(i, lt - i));
    if (const auto special = markup_skip_special(content, lt)) {
      out.append(content.substr(lt, *special - lt));
      i = *special;
      continue;
    }
    const auto close = tag_close(content, lt);
    if (!close) {
      i = lt;
      break;
    }
    const std::string_view tag = content.substr(lt, *close - lt);
    const auto local = tag_local_name(tag);
    if (!local) {
      out.append(tag);
      i = *close;
      continue;
    }
    const std::string_view element = element_extent(content.substr(lt), tag.size(), *local).first;
    const Fate fate = decide(ascii_lower(*local), tag, element);
    if (fate == Fate::keep) {
      out.append(element);
    } else if (fate == Fate::container) {
      out.append(tag);
      if (element.size() == tag.size()) {  // never closed: go on inside at the same depth
        i = *close;
        continue;
      }
      const std::size_t last = element.rfind('<');
      out.append(recurse(element.substr(tag.size(), last - tag.size())));
      out.append(element.substr(last));
    }
    i = lt + element.size();
  }
  if (i < content.size()) out.append(content.substr(i));
  return out;
}

std::string strip_prefix_either(std::string_view text, std::string_view lower, std::string_view upper) {
  if (text.starts_with(lower))
    text.remove_prefix(lower.size());
  else if (text.starts_with(upper))
    text.remove_prefix(upper.size());
  return std::string(text);
}

bool duplicates_kept(std::string_view type, std::string_view value, const std::vector<std::string>& kept) {
  for (const std::string& k : kept) {
    if (ascii_iequal(value, k)) return true;
    if (type == "doi" && ascii_iequal(doi_prefix_strip(value), doi_prefix_strip(k))) return true;
    if (type == "uuid" && ascii_iequal(strip_prefix_either(value, "urn:uuid:", "URN:UUID:"),
                                       strip_prefix_either(k, "urn:uuid:", "URN:UUID:")))
      return true;
    if (type == "isbn" && ascii_iequal(strip_prefix_either(value, "urn:isbn:", "URN:ISBN:"),
                                       strip_prefix_either(k, "urn:isbn:", "URN:ISBN:")))
      return true;
  }
  return false;
}

struct Block {
  std::string_view p;  // the metadata prefix
  std::string text;
  void line(std::string_view element) {
    text += "\n    ";
    text += element;
  }
};

void title_lines(Block& b, const book::BookMeta& meta) {
  const std::string_view title = trim_space(meta.title);
  if (title.empty()) return;
  b.line(fmt::format("<dc:title id=\"tarno-title\">{}</dc:title>", xml_text_escape(title)));
  const std::string_view subtitle = meta.subtitle ? trim_space(*meta.subtitle) : std::string_view();
  if (subtitle.empty()) return;
  b.line(fmt::format("<{0}meta refines=\"#tarno-title\" property=\"title-type\">main</{0}meta>", b.p));
  b.line(fmt::format("<dc:title id=\"tarno-subtitle\">{}</dc:title>", xml_text_escape(subtitle)));
  b.line(fmt::format("<{0}meta refines=\"#tarno-subtitle\" property=\"title-type\">subtitle</{0}meta>", b.p));
}

void people_lines(Block& b, const book::BookMeta& meta) {
  for (std::size_t n = 1; n <= meta.people.size(); ++n) {
    const book::BookPerson& person = meta.people[n - 1];
    const std::string_view name = trim_space(person.name);
    const RoleElement* role = role_element(person.role);
    if (name.empty() || role == nullptr) continue;
    const std::string id = fmt::format("tarno-person-{}", n);
    const std::string sort = person.sort ? xml_text_escape(trim_space(*person.sort)) : std::string();
    const std::string file_as = sort.empty() ? std::string() : fmt::format(" opf:file-as=\"{}\"", sort);
    b.line(fmt::format("<{0} id=\"{1}\" opf:role=\"{2}\"{3}>{4}</{0}>", role->element, id, role->code, file_as,
                       xml_text_escape(name)));
    b.line(fmt::format("<{0}meta refines=\"#{1}\" property=\"role\" scheme=\"marc:relators\">{2}</{0}meta>", b.p, id,
                       role->code));
    if (!sort.empty())
      b.line(fmt::format("<{0}meta refines=\"#{1}\" property=\"file-as\">{2}</{0}meta>", b.p, id, sort));
    b.line(fmt::format("<{0}meta refines=\"#{1}\" property=\"display-seq\">{2}</{0}meta>", b.p, id, n));
  }
}

void simple_line(Block& b, std::string_view element, std::string_view attrs, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = trim_space(*value);
  if (trimmed.empty()) return;
  b.line(fmt::format("<{0}{1}>{2}</{0}>", element, attrs, xml_text_escape(trimmed)));
}

void identifier_lines(Block& b, const book::BookMeta& meta, const std::vector<std::string>& kept) {
  for (std::size_t n = 1; n <= meta.identifiers.size(); ++n) {
    const std::string type = ascii_lower(trim_space(meta.identifiers[n - 1].type));
    const std::string_view value = trim_space(meta.identifiers[n - 1].value);
    if (type.empty() || value.empty() || duplicates_kept(type, value, kept)) continue;
    std::string written(value);
    std::string scheme = xml_text_escape(type);
    if (type == "doi") {
      if (!istarts(value, "urn:doi:") && !istarts(value, "doi:")) written = "urn:doi:" + written;
      scheme = "DOI";
    } else if (type == "isbn") {
      scheme = "ISBN";
    } else if (type == "uuid") {
      if (!istarts(value, "urn:uuid:")) written = "urn:uuid:" + written;
      scheme = "UUID";
    }
    b.line(fmt::format("<dc:identifier id=\"tarno-id-{}\" opf:scheme=\"{}\">{}</dc:identifier>", n, scheme,
                       xml_text_escape(written)));
  }
}

void series_lines(Block& b, const book::BookMeta& meta) {
  for (std::size_t n = 1; n <= meta.series.size(); ++n) {
    const book::BookSeriesRef& series = meta.series[n - 1];
    const std::string_view name = trim_space(series.name);
    if (name.empty()) continue;
    const std::string id = fmt::format("tarno-series-{}", n);
    b.line(fmt::format("<{0}meta property=\"belongs-to-collection\" id=\"{1}\">{2}</{0}meta>", b.p, id,
                       xml_text_escape(name)));
    b.line(fmt::format("<{0}meta refines=\"#{1}\" property=\"collection-type\">series</{0}meta>", b.p, id));
    const std::string index = series.index ? series_index_text(*series.index) : std::string();
    if (!index.empty())
      b.line(fmt::format("<{0}meta refines=\"#{1}\" property=\"group-position\">{2}</{0}meta>", b.p, id, index));
  }
  if (meta.series.empty()) return;
  const std::string_view first = trim_space(meta.series.front().name);
  if (first.empty()) return;
  b.line(fmt::format("<{0}meta name=\"calibre:series\" content=\"{1}\"/>", b.p, xml_text_escape(first)));
  const auto& index = meta.series.front().index;
  const std::string index_text = index ? series_index_text(*index) : std::string();
  if (!index_text.empty())
    b.line(fmt::format("<{0}meta name=\"calibre:series_index\" content=\"{1}\"/>", b.p, index_text));
}

std::string metadata_block(std::string_view prefix, const book::BookMeta& meta, const std::vector<std::string>& kept) {
  Block b{prefix, {}};
  title_lines(b, meta);
  people_lines(b, meta);
  for (const std::string& language : meta.languages) simple_line(b, "dc:language", "", language);
  simple_line(b, "dc:publisher", "", meta.publisher);
  simple_line(b, "dc:date", " opf:event=\"publication\"", meta.published);
  simple_line(b, "dc:description", "", meta.description);
  for (const std::string& tag : meta.tags) simple_line(b, "dc:subject", "", tag);
  identifier_lines(b, meta, kept);
  series_lines(b, meta);
  return std::move(b.text);
}

EmbedResult<std::size_t> start_tag_close(std::string_view text, std::size_t lt, std::string_view what) {
  const auto close = tag_close(text, lt);
  if (!close) return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("the {} start tag never closes", what));
  return *close;
}

// Declares the dc and opf prefixes on the package element when neither it nor
// the metadata element does.
EmbedResult<void> namespaces_declare(std::string& text) {
  const auto package = tag_find_start(text, "package");
  if (!package) return embed_fail(EmbedErrorKind::InvalidDocument, "no package element");
  const auto package_close = start_tag_close(text, package->offset, "package");
  if (!package_close) return tl::unexpected(package_close.error());
  const std::string_view package_tag = std::string_view(text).substr(package->offset, *package_close - package->offset);
  std::string_view metadata_tag;
  if (const auto metadata = tag_find_start(text, "metadata")) {
    if (const auto close = tag_close(text, metadata->offset))
      metadata_tag = std::string_view(text).substr(metadata->offset, *close - metadata->offset);
  }
  const auto declared = [&](std::string_view attr) {
    return tag_attr_value(package_tag, attr) || (!metadata_tag.empty() && tag_attr_value(metadata_tag, attr));
  };
  std::string insert;
  if (!declared("xmlns:dc")) insert += fmt::format(" xmlns:dc=\"{}\"", kDcNamespace);
  if (!declared("xmlns:opf")) insert += fmt::format(" xmlns:opf=\"{}\"", kOpfNamespace);
  text.insert(*package_close - 1, insert);
  return {};
}

}  // namespace

std::string_view doi_prefix_strip(std::string_view text) {
  if (istarts(text, "urn:doi:")) return text.substr(8);
  if (istarts(text, "doi:")) return text.substr(4);
  return text;
}

std::string opf_metadata_prune(std::string_view content, const std::optional<std::string>& unique_id,
                               bool has_languages, bool keep_uuid_identifiers, std::set<std::string>& removed_ids,
                               std::vector<std::string>& kept_identifiers, int depth) {
  PruneState state{unique_id, has_languages, keep_uuid_identifiers, removed_ids, kept_identifiers};
  return prune_walk(
      content,
      [&](const std::string& lname, std::string_view tag, std::string_view element) {
        const auto id = tag_attr_value(tag, "id");
        const Fate fate = element_fate(state, lname, tag, element, id, depth);
        if (fate == Fate::remove && id) removed_ids.emplace(*id);
        return fate;
      },
      [&](std::string_view inner) {
        return opf_metadata_prune(inner, unique_id, has_languages, keep_uuid_identifiers, removed_ids, kept_identifiers,
                                  depth + 1);
      });
}

std::string opf_refines_prune(std::string_view content, const std::set<std::string>& removed_ids, int depth) {
  return prune_walk(
      content,
      [&](const std::string& lname, std::string_view tag, std::string_view) {
        if (is_container(lname, tag, depth)) return Fate::container;
        if (lname != "meta") return Fate::keep;
        const auto refines = tag_attr_value(tag, "refines");
        if (!refines) return Fate::keep;
        std::string_view target = trim_space(*refines);
        while (target.starts_with('#')) target.remove_prefix(1);
        return removed_ids.contains(std::string(target)) ? Fate::remove : Fate::keep;
      },
      [&](std::string_view inner) { return opf_refines_prune(inner, removed_ids, depth + 1); });
}

EmbedResult<std::string> opf_metadata_rewrite(std::string_view package, const book::BookMeta& meta,
                                              bool keep_uuid_identifiers) {
  std::string text(package);
  if (auto declared = namespaces_declare(text); !declared) return tl::unexpected(declared.error());

  std::optional<std::string> unique_id;
  if (const auto pkg = tag_find_start(text, "package")) {
    if (const auto close = tag_close(text, pkg->offset)) {
      const auto value =
          tag_attr_value(std::string_view(text).substr(pkg->offset, *close - pkg->offset), "unique-identifier");
      if (value) unique_id = std::string(*value);
    }
  }

  const auto metadata = tag_find_start(text, "metadata");
  if (!metadata) return embed_fail(EmbedErrorKind::InvalidDocument, "no metadata element");
  const auto open_end = start_tag_close(text, metadata->offset, "metadata");
  if (!open_end) return tl::unexpected(open_end.error());
  const auto end = tag_find_end(std::string_view(text).substr(*open_end), "metadata");
  if (!end) return embed_fail(EmbedErrorKind::InvalidDocument, "the metadata element has no end tag");
  const std::size_t content_end = *open_end + *end;
  const std::string_view content = std::string_view(text).substr(*open_end, content_end - *open_end);

  std::set<std::string> removed_ids;
  std::vector<std::string> kept;
  std::string pruned =
      opf_metadata_prune(content, unique_id, !meta.languages.empty(), keep_uuid_identifiers, removed_ids, kept, 0);
  if (!removed_ids.empty()) pruned = opf_refines_prune(pruned, removed_ids, 0);

  std::string fresh(rtrim_space(pruned));
  fresh += metadata_block(metadata->prefix, meta, kept);
  fresh += "\n  ";
  text.replace(*open_end, content_end - *open_end, fresh);
  return text;
}

}  // namespace tarno::meta

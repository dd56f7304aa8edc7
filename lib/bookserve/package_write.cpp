#include "bookserve/package_write.h"

#include <algorithm>

#include "bookserve/names.h"
#include "bookserve/text.h"

namespace tarno::bookserve {
namespace {

using reader::MarkupElement;
using reader::MarkupNode;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr std::string_view kDcElements[] = {"title",       "creator",  "subject",  "description", "publisher",
                                            "contributor", "date",     "type",     "format",      "identifier",
                                            "source",      "language", "relation", "coverage",    "rights"};
constexpr std::string_view kDcAttributes[] = {"id",          "xml:lang",   "dir",      "opf:role",
                                              "opf:file-as", "opf:scheme", "opf:event"};
constexpr std::string_view kMetaAttributes[] = {"property", "refines", "id",       "scheme",
                                                "name",     "content", "xml:lang", "dir"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

void optional_attribute(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) write_markup_attribute(out, name, *value);
}

template <std::size_t N>
void write_kept_element(const MarkupElement& e, const std::string& tag, const std::string_view (&allowed)[N],
                        const ScopeStack& stack, std::string& out) {
  out.push_back('<');
  out.append(tag);
  std::vector<std::string> seen;
  for (const auto& [name, value] : e.attributes) {
    std::string written;
    if (name.find(':') == std::string::npos) {
      written = name;
    } else {
      const auto ns = attribute_namespace_uri(stack, name);
      if (ns && *ns == kXmlNs)
        written = "xml:" + std::string(local_name(name));
      else if (ns && *ns == kOpfNs)
        written = "opf:" + std::string(local_name(name));
      else
        continue;
    }
    if (!listed(allowed, written)) continue;
    if (std::find(seen.begin(), seen.end(), written) != seen.end()) continue;
    seen.push_back(written);
    write_markup_attribute(out, written, value);
  }
  out.push_back('>');
  std::string text;
  for (const MarkupNode& child : e.children)
    if (const auto* t = std::get_if<std::string>(&child)) text += *t;
  escape_markup_text(trim_unicode_space(text), out);
  out.append("</");
  out.append(tag);
  out.push_back('>');
}

}  // namespace

std::string container_document_write(std::string_view package_path) {
  std::string out(kDeclaration);
  out.append(
      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
      "full-path=\"");
  escape_markup_attribute(package_path, out);
  out.append("\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>\n");
  return out;
}

void metadata_write(const MarkupElement& metadata, ScopeStack& stack, std::string& out) {
  for (const MarkupNode& child : metadata.children) {
    const auto* e = std::get_if<MarkupElement>(&child);
    if (!e) continue;
    namespace_scope_push(stack, e->attributes);
    const auto ns = element_namespace_uri(stack, e->name);
    const std::string local = ascii_lower(local_name(e->name));
    if (ns && *ns == kDcNs && listed(kDcElements, local)) {
      write_kept_element(*e, "dc:" + local, kDcAttributes, stack, out);
    } else if ((!ns || *ns == kOpfNs) && local == "meta") {
      write_kept_element(*e, "meta", kMetaAttributes, stack, out);
    } else {
      metadata_write(*e, stack, out);
    }
    stack.pop_back();
  }
}

std::string package_document_write(const PackageParts& p) {
  std::string out(kDeclaration);
  out.append("<package xmlns=\"");
  out.append(kOpfNs);
  out.push_back('"');
  for (const auto& [name, value] : p.package_attributes) write_markup_attribute(out, name, value);
  out.append("><metadata xmlns:dc=\"");
  out.append(kDcNs);
  out.append("\" xmlns:opf=\"");
  out.append(kOpfNs);
  out.append("\">");
  if (p.metadata) {
    ScopeStack stack;
    namespace_scope_push(stack, p.metadata->attributes);
    metadata_write(*p.metadata, stack, out);
  }
  out.append("</metadata><manifest>");
  for (const ManifestEntry& m : p.manifest) {
    out.append("<item");
    optional_attribute(out, "id", m.id);
    write_markup_attribute(out, "href", m.href);
    write_markup_attribute(out, "media-type", m.media_type);
    optional_attribute(out, "properties", m.properties);
    out.append("/>");
  }
  out.append("</manifest><spine");
  optional_attribute(out, "toc", p.toc);
  optional_attribute(out, "page-progression-direction", p.page_progression_direction);
  out.push_back('>');
  for (const SpineEntry& s : p.spine) {
    out.append("<itemref");
    write_markup_attribute(out, "idref", s.idref);
    optional_attribute(out, "id", s.id);
    optional_attribute(out, "linear", s.linear);
    optional_attribute(out, "properties", s.properties);
    out.append("/>");
  }
  out.append("</spine>");
  if (!p.guide.empty()) {
    out.append("<guide>");
    for (const GuideEntry& g : p.guide) {
      out.append("<reference");
      optional_attribute(out, "type", g.type);
      optional_attribute(out, "title", g.title);
      write_markup_attribute(out, "href", g.href);
      out.append("/>");
    }
    out.append("</guide>");
  }
  out.append("</package>\n");
  return out;
}

std::vector<GuideEntry> guide_references_keep(const std::vector<reader::OpfGuideReference>& references,
                                              const void* context, GuideLookup lookup,
                                              const std::unordered_set<std::string>& spine_paths,
                                              std::string_view package_path) {
  std::vector<GuideEntry> out;
  for (const auto& ref : references) {
    const auto kind = lookup(context, ref.path);
    if (!kind) continue;
    bool keep = false;
    if ((*kind == ResourceKind::document || *kind == ResourceKind::svg) && spine_paths.count(ref.path)) {
      keep = true;
    } else if (*kind == ResourceKind::image && ref.type) {
      std::size_t i = 0;
      const std::string_view type = *ref.type;
      while (i < type.size() && !keep) {
        while (i < type.size() && is_ascii_space(type[i])) ++i;
        const std::size_t s = i;
        while (i < type.size() && !is_ascii_space(type[i])) ++i;
        keep = ascii_iequal(type.substr(s, i - s), "cover");
      }
    }
    if (!keep) continue;
    auto href = package_relative_href(package_path, ref.path);
    if (!href) continue;
    if (ref.fragment && is_id_token(*ref.fragment)) {
      href->push_back('#');
      percent_encode_path(*ref.fragment, false, *href);
    }
    GuideEntry entry;
    entry.href = std::move(*href);
    if (ref.type) entry.type = token_list_normalize(*ref.type);
    entry.title = ref.title;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tarno::bookserve

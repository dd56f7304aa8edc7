#include "reader/epub_docs.h"

#include <unicode/uchar.h>

#include "base/ascii.h"
#include "reader/paths.h"

namespace tarno::reader {
namespace {

using Fail = tl::unexpected<ReaderError>;

constexpr std::string_view kIdpfObfuscation = "http://www.idpf.org/2008/embedding";
constexpr std::string_view kAdobeObfuscation = "http://ns.adobe.com/pdf/enc#RC";

std::optional<std::string> attr_copy(const MarkupElement& e, std::string_view name) {
  auto v = element_attr(e, name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// The element children of `e` with local name `local`.
std::vector<const MarkupElement*> children_named(const MarkupElement& e, std::string_view local) {
  std::vector<const MarkupElement*> out;
  for (const auto& child : e.children)
    if (const auto* c = std::get_if<MarkupElement>(&child); c && markup_local_name(c->name) == local) out.push_back(c);
  return out;
}

const MarkupElement* first_child_named(const MarkupElement& e, std::string_view local) {
  auto all = children_named(e, local);
  return all.empty() ? nullptr : all.front();
}

std::optional<std::string> resolve_attr_path(std::string_view value, std::string_view base) {
  return resolve_book_href(base, href_path_part(trim_unicode(value)));
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  auto decode_back = [&](std::size_t end, std::size_t& start) {
    start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  };
  auto is_ws = [&](std::size_t i, std::size_t len) {
    UChar32 cp = 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (len == 1) return u_isUWhiteSpace(c) != 0;
    cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return u_isUWhiteSpace(cp) != 0;
  };
  std::size_t b = 0;
  while (b < text.size()) {
    const auto c = static_cast<unsigned char>(text[b]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (b + len > text.size() || !is_ws(b, len)) break;
    b += len;
  }
  std::size_t e = text.size();
  while (e > b) {
    std::size_t start;
    decode_back(e, start);
    if (!is_ws(start, e - start)) break;
    e = start;
  }
  return text.substr(b, e - b);
}

tl::expected<MarkupElement, ReaderError> markup_document_parse(std::string_view bytes, const ArchiveLimits& limits) {
  if (bytes.size() > limits.max_markup_bytes) return Fail(ReaderError::too_large);
  auto tree = parse_markup_tree(decode_markup_bytes(bytes), limits.parse_limits, false);
  if (!tree) return Fail(tree.error() == ReaderError::too_large ? ReaderError::too_large : ReaderError::corrupt);
  return tree;
}

tl::expected<std::string, ReaderError> opf_path_find(std::string_view container, const ArchiveLimits& limits) {
  auto tree = markup_document_parse(container, limits);
  if (!tree) return Fail(tree.error());
  const auto rootfiles = xml_collect_by_local_name(*tree, "rootfile");
  if (rootfiles.empty()) return Fail(ReaderError::corrupt);
  const MarkupElement* chosen = rootfiles.front();
  for (const auto* r : rootfiles) {
    auto type = element_attr(*r, "media-type");
    if (type && base::ascii_iequal(trim_unicode(*type), "application/oebps-package+xml")) {
      chosen = r;
      break;
    }
  }
  auto full_path = element_attr(*chosen, "full-path");
  if (!full_path) return Fail(ReaderError::corrupt);
  auto path = resolve_attr_path(*full_path, "");
  if (!path || path->size() > limits.max_path_bytes) return Fail(ReaderError::corrupt);
  return *path;
}

tl::expected<OpfPackage, ReaderError> opf_package_read(std::string_view document, std::string_view package_path,
                                                       const ArchiveLimits& limits) {
  auto tree = markup_document_parse(document, limits);
  if (!tree) return Fail(tree.error());
  const MarkupElement& package = *tree;
  if (markup_local_name(package.name) != "package") return Fail(ReaderError::corrupt);
  const std::string_view base = book_path_folder(package_path);
  OpfPackage out;
  const auto unique_attr = element_attr(package, "unique-identifier");

  for (const auto* id : xml_collect_by_local_name(package, "identifier")) {
    std::string text(trim_unicode(element_text(*id)));
    auto own_id = element_attr(*id, "id");
    if (unique_attr && own_id && *own_id == *unique_attr) out.unique_identifier = text;
    out.identifiers.push_back(std::move(text));
  }
  for (const auto& [name, value] : package.attributes)
    if (name == "dir" || name == "prefix" || name == "version" || name == "xml:lang" || name == "unique-identifier")
      out.package_attributes.emplace_back(name, value);

  if (const auto* metadata = first_child_named(package, "metadata")) {
    MarkupElement copy = *metadata;
    for (const auto& [name, value] : package.attributes) {
      if (name != "xmlns" && !name.starts_with("xmlns:")) continue;
      if (!element_attr(copy, name)) copy.attributes.emplace_back(name, value);
    }
    out.metadata = std::move(copy);
  }
  if (const auto* manifest = first_child_named(package, "manifest")) {
    for (const auto* item : children_named(*manifest, "item")) {
      auto href = element_attr(*item, "href");
      if (!href) continue;
      auto path = resolve_attr_path(*href, base);
      if (!path) continue;
      out.items.push_back(
          {std::move(*path), attr_copy(*item, "id"), attr_copy(*item, "media-type"), attr_copy(*item, "properties")});
    }
  }
  if (const auto* spine = first_child_named(package, "spine")) {
    out.spine_toc = attr_copy(*spine, "toc");
    out.page_progression_direction = attr_copy(*spine, "page-progression-direction");
    for (const auto* ref : children_named(*spine, "itemref")) {
      auto idref = element_attr(*ref, "idref");
      if (!idref) continue;
      out.itemrefs.push_back(
          {std::string(*idref), attr_copy(*ref, "id"), attr_copy(*ref, "linear"), attr_copy(*ref, "properties")});
    }
  }
  if (const auto* guide = first_child_named(package, "guide")) {
    for (const auto* ref : children_named(*guide, "reference")) {
      auto href = element_attr(*ref, "href");
      if (!href) continue;
      auto path = resolve_attr_path(*href, base);
      if (!path) continue;
      const std::string_view trimmed = trim_unicode(*href);
      std::optional<std::string> fragment;
      if (const std::size_t hash = trimmed.find('#'); hash != std::string_view::npos)
        fragment = std::string(trimmed.substr(hash + 1));
      out.guide.push_back({std::move(*path), attr_copy(*ref, "type"), attr_copy(*ref, "title"), std::move(fragment)});
    }
  }
  return out;
}

tl::expected<std::unordered_map<std::string, FontObfuscation>, ReaderError> epub_encryption_read(
    std::string_view document, const ArchiveLimits& limits) {
  auto tree = markup_document_parse(document, limits);
  if (!tree) return Fail(tree.error());
  if (!xml_collect_by_local_name(*tree, "EncryptedKey").empty()) return Fail(ReaderError::drm);
  std::unordered_map<std::string, FontObfuscation> out;
  for (const auto* data : xml_collect_by_local_name(*tree, "EncryptedData")) {
    std::vector<const MarkupElement*> methods;
    for (const auto& child : data->children)
      if (const auto* c = std::get_if<MarkupElement>(&child))
        xml_collect_by_local_name(*c, "EncryptionMethod", methods);
    if (methods.empty()) return Fail(ReaderError::drm);
    auto algorithm = element_attr(*methods.front(), "Algorithm");
    if (!algorithm) return Fail(ReaderError::drm);
    const std::string_view a = trim_unicode(*algorithm);
    FontObfuscation kind;
    if (a == kIdpfObfuscation)
      kind = FontObfuscation::idpf;
    else if (a == kAdobeObfuscation)
      kind = FontObfuscation::adobe;
    else
      return Fail(ReaderError::drm);
    for (const auto* ref : xml_collect_by_local_name(*data, "CipherReference")) {
      auto uri = element_attr(*ref, "URI");
      if (!uri) continue;
      auto path = resolve_attr_path(*uri, "");
      if (!path) continue;
      out[*path] = kind;
    }
  }
  return out;
}

}  // namespace tarno::reader

// The cover declarations of a package document, rewritten in place: competing
// cover declarations go first (the "cover-image" property, cover metas, items
// an earlier rewrite added, and with a cover page the guide's cover
// references), then one cover meta, one image item and, when asked or already
// there, one cover page item, spine entry and guide reference are inserted.
#include <fmt/format.h>

#include <functional>

#include "meta/epub_rewrite.h"
#include "meta/tag_scan.h"
#include "meta/text_clean.h"
#include "meta/writeback_text.h"

namespace tarno::meta {

namespace {

constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
constexpr std::string_view kOpsNamespace = "http://www.idpf.org/2007/ops";
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

// From the '<' of the element's first start tag to the '<' of the first
// matching end tag after it.
struct Region {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string prefix;
};

std::optional<Region> region_find(std::string_view text, std::string_view name) {
  const auto start = tag_find_start(text, name);
  if (!start) return std::nullopt;
  const auto end = tag_find_end(text.substr(start->offset), name);
  if (!end) return std::nullopt;
  return Region{start->offset, start->offset + *end, start->prefix};
}

using TagEdit = std::function<std::optional<std::string>(std::string_view tag)>;

// Walks the start tags named `name`; `edit` gives a tag's replacement, or
// nothing to keep it. With `whole_element`, a replaced tag takes its element's
// extent with it. A tag that never closes ends the walk; the rest is copied.
std::string tags_edit(std::string_view text, std::string_view name, bool whole_element, const TagEdit& edit) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto match = tag_find_start(text.substr(pos), name);
    if (!match) break;
    const std::size_t lt = pos + match->offset;
    const auto close = tag_close(text, lt);
    if (!close) break;
    const std::string_view tag = text.substr(lt, *close - lt);
    out.append(text.substr(pos, lt - pos));
    auto replacement = edit(tag);
    if (!replacement) {
      out.append(tag);
      pos = *close;
      continue;
    }
    out.append(*replacement);
    pos = whole_element ? lt + element_extent(text.substr(lt), tag.size(), name).first.size() : *close;
  }
  out.append(text.substr(pos));
  return out;
}

std::string elements_remove(std::string_view text, std::string_view name,
                            const std::function<bool(std::string_view tag)>& drop) {
  return tags_edit(text, name, true, [&](std::string_view tag) -> std::optional<std::string> {
    if (drop(tag)) return std::string();
    return std::nullopt;
  });
}

bool attr_equals(std::string_view tag, std::string_view attr, std::string_view wanted) {
  const auto value = tag_attr_value(tag, attr);
  return value && *value == wanted;
}

bool attr_trimmed_iequals(std::string_view tag, std::string_view attr, std::string_view wanted) {
  const auto value = tag_attr_value(tag, attr);
  return value && ascii_iequal(trim_space(*value), wanted);
}

// An item tag without the "cover-image" token in its properties; nothing when
// the token is absent.
std::optional<std::string> cover_property_drop(std::string_view tag) {
  const auto value = tag_attr_value(tag, "properties");
  if (!value) return std::nullopt;
  std::vector<std::string_view> kept;
  bool found = false;
  std::size_t i = 0;
  while (i < value->size()) {
    while (i < value->size() && markup_space((*value)[i])) ++i;
    const std::size_t start = i;
    while (i < value->size() && !markup_space((*value)[i])) ++i;
    if (i == start) break;
    const std::string_view token = value->substr(start, i - start);
    if (token == "cover-image")
      found = true;
    else
      kept.push_back(token);
  }
  if (!found) return std::nullopt;
  const auto value_begin = static_cast<std::size_t>(value->data() - tag.data());
  const std::size_t value_end = value_begin + value->size();
  if (!kept.empty()) {
    std::string joined;
    for (std::string_view token : kept) joined += (joined.empty() ? "" : " ") + std::string(token);
    return std::string(tag.substr(0, value_begin)) + joined + std::string(tag.substr(value_end));
  }
  // Back over the quote, "=" with its white space, the name and the white space before it.
  std::size_t cut = value_begin - 1;
  while (cut > 0 && markup_space(tag[cut - 1])) --cut;
  if (cut > 0 && tag[cut - 1] == '=') --cut;
  while (cut > 0 && markup_space(tag[cut - 1])) --cut;
  while (cut > 0 && !markup_space(tag[cut - 1])) --cut;
  while (cut > 0 && markup_space(tag[cut - 1])) --cut;
  return std::string(tag.substr(0, cut)) + std::string(tag.substr(value_end + 1));
}

void region_replace(std::string& text, const Region& region, const std::string& fresh) {
  text.replace(region.begin, region.end - region.begin, fresh);
}

std::string_view region_text(const std::string& text, const Region& r) {
  return std::string_view(text).substr(r.begin, r.end - r.begin);
}

bool spine_has_cover_page(const std::string& text) {
  const auto spine = region_find(text, "spine");
  if (!spine) return false;
  bool found = false;
  (void)tags_edit(region_text(text, *spine), "itemref", false, [&](std::string_view tag) -> std::optional<std::string> {
    if (attr_equals(tag, "idref", kCoverPageId)) found = true;
    return std::nullopt;
  });
  return found;
}

void manifest_prune(std::string& text, bool cover_page_present) {
  const auto manifest = region_find(text, "manifest");
  if (!manifest) return;
  const std::string first = tags_edit(region_text(text, *manifest), "item", false, cover_property_drop);
  const std::string second = elements_remove(first, "item", [&](std::string_view tag) {
    return attr_equals(tag, "id", kCoverImageId) || (cover_page_present && attr_equals(tag, "id", kCoverPageId));
  });
  region_replace(text, *manifest, second);
}

// Inserts `lines` right before the end tag of element `name`.
EmbedResult<void> insert_before_end(std::string& text, std::string_view name,
                                    const std::function<std::string(std::string_view prefix)>& lines) {
  const auto start = tag_find_start(text, name);
  if (!start) return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("no {} element", name));
  const auto end = tag_find_end(std::string_view(text).substr(start->offset), name);
  if (!end) return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("the {} element has no end tag", name));
  text.insert(start->offset + *end, lines(start->prefix));
  return {};
}

EmbedResult<void> spine_cover_page_insert(std::string& text) {
  const auto spine = tag_find_start(text, "spine");
  if (!spine) return embed_fail(EmbedErrorKind::InvalidDocument, "no spine element");
  const auto close = tag_close(text, spine->offset);
  if (!close) return embed_fail(EmbedErrorKind::InvalidDocument, "the spine start tag never closes");
  text.insert(*close, fmt::format("\n    <{}itemref idref=\"{}\"/>", spine->prefix, kCoverPageId));
  return {};
}

void guide_cover_page_insert(std::string& text) {
  const auto guide = region_find(text, "guide");
  if (!guide) return;
  const std::string fresh = guide_cover_refs_drop(region_text(text, *guide));
  const std::string line =
      fmt::format("\n    <{}reference type=\"cover\" title=\"Cover\" href=\"{}\"/>\n  ", guide->prefix, kCoverPageHref);
  region_replace(text, *guide, fresh + line);
}

}  // namespace

std::string cover_image_href(std::string_view media_type) {
  return std::string(kCoverImageStem) + std::string(cover_image_extension(media_type));
}

std::string_view cover_image_extension(std::string_view media_type) {
  if (media_type == "image/webp") return "webp";
  if (media_type == "image/png") return "png";
  // A GIF named ".jpg" would lie about its format to every reader of the book.
  if (media_type == "image/gif") return "gif";
  return "jpg";
}

std::string guide_cover_refs_drop(std::string_view guide) {
  return elements_remove(guide, "reference",
                         [](std::string_view tag) { return attr_trimmed_iequals(tag, "type", "cover"); });
}

EmbedResult<OpfCoverRewrite> opf_cover_rewrite(std::string_view package, std::string_view href,
                                               std::string_view media_type, bool cover_page) {
  std::string text(package);
  const bool present = cover_page || spine_has_cover_page(text);
  manifest_prune(text, present);
  if (cover_page) {
    if (const auto spine = region_find(text, "spine")) {
      const std::string fresh = elements_remove(region_text(text, *spine), "itemref", [](std::string_view tag) {
        return attr_equals(tag, "idref", kCoverPageId);
      });
      region_replace(text, *spine, fresh);
    }
  }
  if (const auto metadata = region_find(text, "metadata")) {
    const std::string fresh = elements_remove(region_text(text, *metadata), "meta", [](std::string_view tag) {
      return attr_trimmed_iequals(tag, "name", "cover");
    });
    region_replace(text, *metadata, fresh);
  }
  auto meta_added = insert_before_end(text, "metadata", [](std::string_view p) {
    return fmt::format("\n    <{}meta name=\"cover\" content=\"{}\"/>\n  ", p, kCoverImageId);
  });
  if (!meta_added) return tl::unexpected(meta_added.error());
  auto items_added = insert_before_end(text, "manifest", [&](std::string_view p) {
    std::string lines =
        fmt::format("\n    <{}item id=\"{}\" href=\"{}\" media-type=\"{}\" properties=\"cover-image\"/>", p,
                    kCoverImageId, xml_text_escape(href), xml_text_escape(media_type));
    if (present)
      lines +=
          fmt::format("\n    <{}item id=\"{}\" href=\"{}\" media-type=\"application/xhtml+xml\" properties=\"svg\"/>",
                      p, kCoverPageId, kCoverPageHref);
    return lines + "\n  ";
  });
  if (!items_added) return tl::unexpected(items_added.error());
  if (cover_page) {
    if (auto spined = spine_cover_page_insert(text); !spined) return tl::unexpected(spined.error());
  }
  if (present) guide_cover_page_insert(text);
  return OpfCoverRewrite{std::move(text), present};
}

std::string cover_page_xhtml(std::optional<std::string_view> title, std::string_view href) {
  std::string_view shown = title ? trim_space(*title) : std::string_view();
  if (shown.empty()) shown = "Cover";
  std::string page;
  page += fmt::format("{}\n", kUtf8Declaration);
  page += "<!DOCTYPE html>\n";
  page += fmt::format("<html xmlns=\"{}\" xmlns:epub=\"{}\">\n", kXhtmlNamespace, kOpsNamespace);
  page += fmt::format("<head><meta charset=\"utf-8\"/><title>{}</title>\n", xml_text_escape(shown));
  page +=
      "<style type=\"text/css\">html,body{margin:0;padding:0;height:100%}div.cover{height:100%;text-align:center}"
      "div.cover svg{display:block;width:100%;height:100%}</style>\n";
  page += "</head>\n";
  page += fmt::format(
      "<body epub:type=\"cover\"><div class=\"cover\"><svg xmlns=\"{}\" xmlns:xlink=\"{}\" version=\"1.1\" "
      "width=\"100%\" height=\"100%\" viewBox=\"0 0 1200 1800\" preserveAspectRatio=\"xMidYMid meet\">"
      "<image width=\"1200\" height=\"1800\" xlink:href=\"../{}\"/></svg></div></body>\n",
      kSvgNamespace, kXlinkNamespace, xml_text_escape(href));
  page += "</html>\n";
  return page;
}

}  // namespace tarno::meta

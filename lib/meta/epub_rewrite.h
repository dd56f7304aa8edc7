// Rewrites an EPUB package document as text, keeping every byte it does not
// own: a fresh metadata block from a BookMeta (EPUB 2 attributes and EPUB 3
// refinements together), and the manifest, spine, guide and cover meta for a
// new cover image with an optional generated cover page. Elements and ids it
// adds carry the "tarno-" prefix, so a later rewrite finds and replaces them.
//   auto opf = opf_metadata_rewrite(text, meta, /*keep_uuid_identifiers=*/false);
//   auto cov = opf_cover_rewrite(*opf, cover_image_href("image/png"), "image/png", true);
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "book/book_meta.h"
#include "meta/embed_error.h"

namespace tarno::meta {

inline constexpr std::string_view kCoverImageId = "tarno-cover-img";
inline constexpr std::string_view kCoverPageId = "tarno-cover-page";
inline constexpr std::string_view kCoverPageHref = "text/tarno-cover.xhtml";
inline constexpr std::string_view kCoverImageStem = "images/tarno-cover.";

// The package text with a new metadata section. InvalidDocument: no package
// start tag or no '>' for it, no metadata start tag, its '>' or its end tag.
// With `keep_uuid_identifiers`, identifiers whose text starts "urn:uuid:" stay
// (obfuscated fonts are keyed on them).
[[nodiscard]] EmbedResult<std::string> opf_metadata_rewrite(std::string_view package, const book::BookMeta& meta,
                                                            bool keep_uuid_identifiers);

// The metadata content without the elements the rewrite regenerates; fills
// `removed_ids` with their ids and `kept_identifiers` with the kept
// identifier texts. `depth` is 0 at the top; containers nest to depth 4.
[[nodiscard]] std::string opf_metadata_prune(std::string_view content, const std::optional<std::string>& unique_id,
                                             bool has_languages, bool keep_uuid_identifiers,
                                             std::set<std::string>& removed_ids,
                                             std::vector<std::string>& kept_identifiers, int depth);

// The content without meta elements refining one of `removed_ids`.
[[nodiscard]] std::string opf_refines_prune(std::string_view content, const std::set<std::string>& removed_ids,
                                            int depth);

// The text without one leading "urn:doi:" or else "doi:" (ASCII case ignored).
[[nodiscard]] std::string_view doi_prefix_strip(std::string_view text);

// "webp", "png" or "gif" for exactly those image media types, else "jpg".
[[nodiscard]] std::string_view cover_image_extension(std::string_view media_type);
// "images/tarno-cover." followed by cover_image_extension.
[[nodiscard]] std::string cover_image_href(std::string_view media_type);

struct OpfCoverRewrite {
  std::string text;
  bool cover_page_present = false;  // the caller must write the cover page entry
};

// The package text declaring `href` as its only cover image, and with
// `cover_page` a generated cover page first in the spine (and in the guide
// when there is one). InvalidDocument: metadata or manifest element or end
// tag missing, or (with `cover_page`) no spine start tag or no '>' for it.
[[nodiscard]] EmbedResult<OpfCoverRewrite> opf_cover_rewrite(std::string_view package, std::string_view href,
                                                             std::string_view media_type, bool cover_page);

// The guide text without its references of type "cover".
[[nodiscard]] std::string guide_cover_refs_drop(std::string_view guide);

// The XHTML of the generated cover page showing "../{href}" in a 1200x1800 frame.
[[nodiscard]] std::string cover_page_xhtml(std::optional<std::string_view> title, std::string_view href);

}  // namespace tarno::meta

// EPUB metadata: the package's metadata section into an ExtractedMeta (EPUB 2
// attributes, EPUB 3 refinements, calibre series), and the cover image found
// by property, cover meta, guide, name or first page.
#pragma once

#include <optional>
#include <string_view>

#include "meta/meta.h"
#include "reader/archive.h"
#include "reader/epub_docs.h"
#include "reader/markup.h"

namespace tarno::meta {

// Replaces title, subtitle, people, series, publisher, date and description;
// adds to languages, identifiers and tags.
void epub_metadata_read(const reader::MarkupElement& metadata, ExtractedMeta& meta);

[[nodiscard]] std::optional<ExtractedCover> epub_cover_find(const reader::BookArchive& archive,
                                                            const reader::OpfPackage& package,
                                                            const reader::ArchiveLimits& limits);
// One entry as a cover image: present, not encrypted, at most 20 MiB, a known image.
[[nodiscard]] std::optional<ExtractedCover> cover_image_read(const reader::BookArchive& archive, std::string_view path);
// The first img or SVG image of an XHTML page that reads as a cover.
[[nodiscard]] std::optional<ExtractedCover> cover_page_image_read(const reader::BookArchive& archive,
                                                                  const reader::ArchiveLimits& limits,
                                                                  std::string_view page);

}  // namespace tarno::meta

// Comic archives (CBZ, and CBR files that are really ZIP): metadata from
// ComicInfo.xml, the image pages in natural name order, the manga flag and a
// cover taken from the first page that decodes. Also the natural order of
// entry names and the entry-name tests other comic code shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "meta/meta.h"

namespace tarno::meta {

struct ComicScan {
  std::uint64_t page_count = 0;
  bool manga = false;
  ExtractedMeta meta;
};

// Never fails as a call: problems land in meta.failure / meta.is_protected.
[[nodiscard]] ComicScan comic_cover_extract(const std::string& path);

// Natural order: digit runs compare by value, letters by their lower-case
// forms, whole names byte-wise last. Negative, zero or positive.
[[nodiscard]] int page_name_compare(std::string_view a, std::string_view b);

// Yes for names that are never a page nor ComicInfo (dot-files, __MACOSX,
// Thumbs.db, absolute or empty paths, control characters).
[[nodiscard]] bool archive_entry_ignored(std::string_view name);

// (is a ComicInfo.xml at most one folder deep, depth in components).
[[nodiscard]] std::pair<bool, std::size_t> comicinfo_entry_match(std::string_view name);

}  // namespace tarno::meta

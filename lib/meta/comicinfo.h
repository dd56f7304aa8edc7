// ComicInfo.xml reading: the flat issue record of a comic archive (title,
// series and number, credits by role, dates, genres, language, the manga flag
// and the front-cover page) turned into comic metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "meta/meta.h"

namespace tarno::meta {

struct ComicInfoFields {
  ExtractedMeta meta;
  std::optional<std::uint64_t> front_cover;  // 0-based page position
  bool manga = false;
};

// Nothing when the bytes are not a ComicInfo document.
[[nodiscard]] std::optional<ComicInfoFields> comicinfo_read(std::string_view bytes);

}  // namespace tarno::meta

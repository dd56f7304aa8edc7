// Reads what a book file's name says: author, a spaced dash and title; author,
// series with number and title; a title with a volume word and number; a comic
// series with "#" and an issue number (English or Russian). Fills only what
// the extraction record lacks. All functions are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/meta.h"

namespace tarno::meta {

void file_name_meta_apply(ExtractedMeta& meta, std::string_view file_name);
// The name without its extension (".fb2.zip" and ".kepub.epub" whole).
[[nodiscard]] std::string_view file_name_stem(std::string_view name);
// Pieces between spaced dashes (" - ", " – ", " — "), trimmed, non-empty.
[[nodiscard]] std::vector<std::string> title_parts_split(std::string_view text);
// A series name and number at the end of `text` ("Name vol. 3", "Name #12").
[[nodiscard]] std::optional<SeriesRef> series_suffix_split(std::string_view text, bool marker_required);
// True when the text is only volume labels and numbers ("Vol. 3").
[[nodiscard]] bool volume_label_only(std::string_view text);
// The text without the bracket groups at its end.
[[nodiscard]] std::string_view bracket_tail_strip(std::string_view text);
[[nodiscard]] std::optional<double> file_name_last_number(std::string_view text);

}  // namespace tarno::meta

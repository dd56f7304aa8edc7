// The one door through which the system asks what a book file says about
// itself: picks the reader by the file name's format family, runs it, lets the
// file-name parser fill what the file lacks, and returns an ExtractedMeta.
//   ExtractedMeta m = book_meta_extract("/inbox/123.tmp", "Doe - Title.epub");
// Never fails as a call. Also the contributor builder every reader uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/meta.h"

namespace tarno::meta {

[[nodiscard]] std::optional<BookFormatFamily> book_format_of_path(std::string_view name);

// Reads `path`; `name` decides the format and the file-name hints.
[[nodiscard]] ExtractedMeta book_meta_extract(const std::string& path, std::string_view name);

// A person from a name ("Doe, Jane" or "Jane Doe") and an optional file-as
// text; nothing when the name cleans to nothing.
[[nodiscard]] std::optional<Contributor> person_from_text(std::string_view name,
                                                          std::optional<std::string_view> file_as,
                                                          ContributorRole role);

// When the first series has no index and a later one has, the first such one
// moves to the front.
void series_index_first(std::vector<SeriesRef>& series);

// Stored format words whose files can take written metadata.
[[nodiscard]] bool format_meta_writable(std::string_view format);
[[nodiscard]] bool format_meta_writable_text(std::string_view format);

}  // namespace tarno::meta

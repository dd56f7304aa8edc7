// Which stored file a copy of a book leaving the library starts from (an
// export to a folder, Send to Kindle): a file in the wanted format, an
// existing derived copy, or a conversion route; with the book data that
// file-name patterns use. Reads the database only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::reading {

using store::Result;

enum class TargetFormat : std::uint8_t { none, epub, kepub, azw3 };
enum class CopyRoute : std::uint8_t { base, derived, convert, convert_via_epub, other_format };

struct CopyNameParts {
  std::optional<double> series_index;
  std::string title;
  std::optional<std::string> author;  // the first author as stored
  std::optional<std::string> series;
  std::optional<std::string> year;  // the published text's first digit run, when exactly 4 digits
};

struct CopyChoice {
  CopyNameParts name_parts;
  std::string title;
  std::string source_format;
  std::string format;
  std::string stem;
  std::optional<std::string> path;  // absent for the conversion routes
  std::int64_t book_id = 0;
  std::int64_t size = 0;
  bool drm = false;
  std::optional<TargetFormat> target;  // the wanted format of a conversion
  CopyRoute route = CopyRoute::base;
};

// Errors: the book's metadata read (an unknown book included);
// "library.book_not_found" for a file id that is not the book's;
// "export.missing" when the chosen file is marked missing or the book has
// no base file; converted SQLite failures.
[[nodiscard]] Result<CopyChoice> book_files_for_copy(sql::Database& db, std::int64_t book_id, TargetFormat target,
                                                     std::optional<std::int64_t> file_id);

// The year of a published text: its first run of ASCII digits, when exactly 4 long.
[[nodiscard]] std::optional<std::string> published_year_text(std::string_view published);

}  // namespace tarno::reading

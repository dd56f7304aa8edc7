// Small helpers for looking at the files of a library folder: system clutter
// names, names the walk for new files passes over, the lines of the pick-up
// list (pickup-handed.tsv), whether two paths overlap, the book of a file
// row, and the tidying of an expanded file-name pattern.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {

inline constexpr std::string_view kHandedListName = "pickup-handed.tsv";

// ".DS_Store", "._*", ".localized", and "Thumbs.db"/"desktop.ini" in any case.
[[nodiscard]] bool junk_file_name(std::string_view name);
// Hidden names, "~$*", clutter, "System Volume Information", "$RECYCLE.BIN".
[[nodiscard]] bool walk_skips_name(std::string_view name);

struct HandedFile {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};
// One "size\tmtime_ms\tpath\n" line per entry; a path holding a tab, line
// feed or carriage return yields no line (it could not be read back).
[[nodiscard]] std::vector<std::string> handed_list_lines(const std::map<std::string, HandedFile>& handed);

// True when either path is inside the other or both name the same place,
// after resolving links, "." and ".." for the longest existing part. Names
// are compared exactly: Linux file systems tell letter case apart.
[[nodiscard]] bool path_lies_within(const std::filesystem::path& a, const std::filesystem::path& b);

// The book_id of a files row; no row is "library.book_not_found".
[[nodiscard]] Result<std::int64_t> file_book_id_read(sql::Database& db, std::int64_t file_id);

// Drops empty "()" / "[]" pairs and repeated separators ("-", "·", "–", "—")
// between words, joins with single spaces and strips separators and white
// space at both ends: "Alpha - () - Beta" -> "Alpha - Beta".
[[nodiscard]] std::string tidy_expanded_name(std::string_view text);

// The comparable form of a path: canonical for its longest existing part,
// the remaining plain names appended; as given when nothing resolves.
[[nodiscard]] std::filesystem::path comparable_path(const std::filesystem::path& path);

}  // namespace tarno::store

// Where book files live inside a library: the keys stored with every file
// row (path_key, stem_key: NFC plus per-character lower case, so names stay
// distinct on case-insensitive volumes too), book extensions, format words,
// and choosing a free library-relative path (" (2)", " (3)" ... on collision).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using store::Result;

[[nodiscard]] std::string path_key_of(std::string_view text);

struct PathKeys {
  std::string path_key;
  std::string stem_key;
};
[[nodiscard]] PathKeys file_path_keys(std::string_view relative_path);

// The format key of a file name ("fb2.zip", "kepub", "epub"), or nothing.
[[nodiscard]] std::optional<std::string> file_format_extension(std::string_view file_name);
[[nodiscard]] std::string strip_book_extension(std::string_view file_name);
// Letters, digits and dots, lower case, 1..16 characters; else "bin".
[[nodiscard]] std::string normalize_format(std::string_view format);

// The file being placed: an existing row (id and current path) or a new file.
struct PlacedFile {
  std::int64_t id = -1;
  std::string current_path;
};

// A library-relative path for a book's file that no other book's file, no
// other file row and nothing on disk already uses. A failed disk look-up
// counts as taken. Errors: "library.invalid" "no free name", database errors.
[[nodiscard]] Result<std::string> choose_file_path(sql::Database& db, const std::filesystem::path& root,
                                                   std::int64_t book_id, const std::optional<PlacedFile>& file,
                                                   const std::vector<std::string>& folders, std::string_view stem,
                                                   std::string_view extension);

}  // namespace tarno::records

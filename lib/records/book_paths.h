// Where book files live inside a library: the keys stored with every file
// row (path_key, stem_key: NFC, with letter case folded where the library's
// volume folds it), book extensions, format words, and choosing a free
// library-relative path (" (2)", " (3)" ... on collision).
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

// The rule for keys: NFC always, and letter case folded only where the
// library's volume folds it (`fold`). Two files whose names differ only in
// case are then two keys on a case-sensitive volume, and the same name on a
// case-insensitive one, as the volume itself sees them.
[[nodiscard]] std::string path_key_of(std::string_view text, bool fold = true);

struct PathKeys {
  std::string path_key;
  std::string stem_key;
};
[[nodiscard]] PathKeys file_path_keys(std::string_view relative_path, bool fold = true);

// The rule of the library behind `db`, set by whoever opens it for its
// volume; true (fold) on a connection where it was never set.
void path_keys_fold_set(sql::Database& db, bool fold);
[[nodiscard]] bool path_keys_fold(sql::Database& db);

// The keys a files row with `relative_path` gets by the connection's rule.
// When another row with a different path already holds the path key on a
// volume that keeps case (two files the key cannot tell apart, such as
// names in different Unicode forms), the row gets the collision key "/" +
// the path itself instead: both files are kept, and no ordinary key starts
// with "/". On a volume that folds case such names are one file, and the
// key stays (the insert then fails as a duplicate), unless `keep_colliding`
// (rows that already exist, being re-keyed). `file_id` is the row itself
// when it exists (-1 for a new row). Errors: database errors.
[[nodiscard]] Result<PathKeys> file_row_keys(sql::Database& db, std::string_view relative_path,
                                             std::int64_t file_id = -1, bool keep_colliding = false);

// Recomputes every files row's keys by `fold` (colliding rows all kept)
// and remembers the rule on the connection. Runs inside the caller's
// transaction. Errors: database errors.
[[nodiscard]] Result<void> path_keys_rekey(sql::Database& db, bool fold);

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
// other file row and nothing on disk already uses (keys by the connection's
// rule; on disk, the file being placed itself does not count, so a change of
// letter case on a case-insensitive volume keeps its name). A failed disk
// look-up counts as taken. Errors: "library.invalid" "no free name", database errors.
[[nodiscard]] Result<std::string> choose_file_path(sql::Database& db, const std::filesystem::path& root,
                                                   std::int64_t book_id, const std::optional<PlacedFile>& file,
                                                   const std::vector<std::string>& folders, std::string_view stem,
                                                   std::string_view extension);

}  // namespace tarno::records

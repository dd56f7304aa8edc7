// Merging tags: every book that carries one of several tags moves onto one
// target tag through the library's edit transaction (one undo entry under
// the caller's action, provenance, revisions). The `tags` rows themselves
// are not touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "store/error.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::edit {

using store::Result;

using store::Library;

// The tag's name; "library.invalid" "no such tag" when it does not exist.
[[nodiscard]] Result<std::string> tag_name_read(sql::Database& db, std::int64_t tag_id);
// Distinct ids of the books that carry any of the tags, ascending.
[[nodiscard]] Result<std::vector<std::int64_t>> books_with_tags(sql::Database& db,
                                                                const std::vector<std::int64_t>& tag_ids);

// edit_book's outcome for the books that carried a merged tag (no command
// and no books when none did), recorded under `origin` (tag_merge, or
// tag_rename when a rename lands on an existing name). REQUIRES: the caller
// holds the library state's lock. Errors: "library.read_only",
// "library.invalid" "too many tags" (over 10,000 ids), "no such tag", the
// edit's errors (nothing changed).
[[nodiscard]] Result<EditOutcome> tags_merge_into(Library& library, UndoHistory& history, UndoAction origin,
                                                  const std::vector<std::int64_t>& tag_ids, std::int64_t target_id);

}  // namespace tarno::edit

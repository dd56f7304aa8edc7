// Merging tags: every book that carries one of several tags moves onto one
// target tag, in one transaction stamped with the current time. The `tags`
// rows themselves are not touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/error.h"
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
[[nodiscard]] Result<std::vector<std::int64_t>> books_with_tags(sql::Database& db, const std::vector<std::int64_t>& tag_ids);

// The books edited (empty when none carried a merged tag). Errors:
// "library.read_only", "library.invalid" "too many tags" (over 10,000 ids),
// "no such tag", database errors (nothing changed).
[[nodiscard]] Result<std::vector<std::int64_t>> tags_merge_into(Library& library, std::string_view origin,
                                                                const std::vector<std::int64_t>& tag_ids,
                                                                std::int64_t target_id);

}  // namespace tarno::edit

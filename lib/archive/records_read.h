// The rule set of the archive reader for one record at a time: keys in any
// order, unknown keys skipped, a repeated known key refused, required keys
// checked at the record's end, null only where a key is optional.
// Every function answers an error text (empty when the value was read).
// Internal to the area; the texts reach no user.
#pragma once

#include <string>

#include "archive/archive.h"
#include "archive/json_tree.h"

namespace tarno::archive::detail {

[[nodiscard]] std::string read_book(const Node& entry, ExportBook& out);
[[nodiscard]] std::string read_collection(const Node& entry, ExportCollection& out);
[[nodiscard]] std::string read_author(const Node& entry, ExportAuthor& out);
// The root's own scalar keys (books, collections and authors are read
// element by element as they stream past and are only checked for presence).
[[nodiscard]] std::string read_root_scalars(const Node& root, Export& out);

}  // namespace tarno::archive::detail

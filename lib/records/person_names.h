// Person names and the keys of names and books: the natural order of a
// person's name ("Tolkien, J. R. R." -> "J. R. R. Tolkien"), finding or
// creating an author, series or tag row by its name key, the duplicate
// match key of a book, and the provenance maker of user edits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_record.h"
#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using store::Result;

enum class NameTable : std::uint8_t { authors, series, tags };

// Trimmed and NFC; "Last, First" turns into "First Last" when the text has
// exactly one comma with text on both sides.
[[nodiscard]] std::string natural_person_name(std::string_view name);

// The id of the row whose name_key is name_fold of the trimmed NFC name,
// created when there is none; an existing row keeps its first spelling.
[[nodiscard]] Result<std::int64_t> name_row_id(sql::Database& db, NameTable table, std::string_view name);

// "folded title|author key;author key" with each author's words sorted and
// the authors sorted and de-duplicated; none when either part is empty.
[[nodiscard]] std::optional<std::string> make_match_key(std::string_view title,
                                                        const std::vector<std::string>& author_names);

// Gives the provenance entry to record for one changed field.
using ProvenanceMaker = std::function<ProvenanceEntry(std::string_view field)>;

// Source user with the edit's time text, no add-on id.
[[nodiscard]] ProvenanceEntry user_provenance_entry(std::string_view field, const std::string& at);
[[nodiscard]] ProvenanceMaker user_provenance_maker(std::string at);

}  // namespace tarno::records

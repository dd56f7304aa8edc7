// Dictionary look-up texts: the selection cleaned into a term of one to
// three words, and a definition cleaned and cut for the reader's pop-over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::app::reader {

// The term, or nullopt ("invalid lookup term"): no control characters but
// tab, invisible characters removed, edge punctuation stripped, words joined
// with one space, at most three words and 120 characters.
[[nodiscard]] std::optional<std::string> lookup_term_clean(std::string_view text);

// At most 2000 characters, carriage returns and other controls dropped, at
// most one empty line in a row, trimmed; nullopt when nothing is left.
[[nodiscard]] std::optional<std::string> definition_clean(std::string_view text);

}  // namespace tarno::app::reader

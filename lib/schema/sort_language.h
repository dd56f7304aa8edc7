// The library's sort language: normalising a language text, telling whether
// the stored sort keys are current, and rebuilding every book's keys and the
// indexes over them in one transaction when the language or the collation
// data changed.
#pragma once

#include <string>
#include <string_view>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::schema {

using store::Result;

using store::Library;

// Trimmed, "_" -> "-", parsed as BCP 47 and written back normalised
// ("pt_br" -> "pt-BR"); "en" when it does not parse.
[[nodiscard]] std::string normalize_sort_language(std::string_view language);

// True when the settings sort_language == language and sort_keys == the
// collation data id.
[[nodiscard]] Result<bool> sort_keys_current(sql::Database& db, std::string_view language);

// Drops the key indexes, recomputes all keys (trashed books too), recreates
// the indexes and records language and collation data; all or nothing.
[[nodiscard]] Result<void> sort_keys_rebuild(sql::Database& db, std::string_view language);

// Applies a new sort language to the library; true when keys were rebuilt.
[[nodiscard]] Result<bool> sort_language_set(Library& library, std::string_view language);

}  // namespace tarno::schema

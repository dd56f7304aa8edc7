// Highlights and notes taken from e-readers: the duplicate rules (the
// device's own key, and a text key of excerpt, note and chapter that ignores
// case, white space and invisible characters), the reads a clippings
// preview needs, and the import of a list in one transaction with one undo
// entry "clippings_import".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reading/annotations.h"

namespace tarno::reading {

struct IncomingAnnotation {
  std::int64_t book_id = 0;
  std::optional<std::int64_t> file_id;
  std::string text_excerpt, context_before, context_after, note, chapter;
  std::optional<std::string> cfi, external_key, created_at;
  std::string color = "amber";
  std::string source = "reader";
};

struct CandidateBook {
  std::int64_t id = 0;
  std::string title;
  std::vector<std::string> authors;
};

struct AnnotationImportOutcome {
  std::uint64_t imported = 0, duplicates = 0, books = 0;
  std::optional<std::uint64_t> command;
  std::vector<std::pair<std::int64_t, std::int64_t>> changed;  // (book id, revision after)
};

using BookKeys = std::set<std::pair<std::int64_t, std::string>>;

// Excerpt, note and chapter, each cleaned to one line, NFC and lower case,
// joined by U+0000.
[[nodiscard]] std::string annotation_match_key(std::string_view excerpt, std::string_view note,
                                               std::string_view chapter);
[[nodiscard]] Result<BookKeys> annotation_texts_read(sql::Database& db, const std::vector<std::int64_t>& ids);
[[nodiscard]] Result<BookKeys> annotation_external_keys_read(sql::Database& db, const std::vector<std::int64_t>& ids);
[[nodiscard]] Result<std::uint64_t> annotation_count_read(sql::Database& db, std::int64_t book_id);
// Every live book with its author names.
[[nodiscard]] Result<std::vector<CandidateBook>> clipping_candidates_read(sql::Database& db);
// Errors: "library.read_only"; "library.invalid" ("annotation external key",
// "annotation cfi") for a bad record, rolling back the whole import;
// converted SQLite failures. REQUIRES: the caller holds the state's lock.
[[nodiscard]] Result<AnnotationImportOutcome> annotations_import(store::Library& library,
                                                                 std::vector<IncomingAnnotation> records);

}  // namespace tarno::reading

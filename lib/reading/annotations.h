// The library's highlights and notes: the one set of clean-ups every writer
// of annotation texts uses, the reads (per book, by id, counts, the book of a
// file) and the three undoable single changes (insert, update, delete), each
// in one write transaction with a revision bump of the book and one undo
// entry "annotations". A library without the annotations table reads as
// holding none.
//
//   auto added = reading::annotation_insert(library, book_id, new_annotation);
//   if (added && !added->changed.empty()) announce(added->changed);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"
#include "undo/undo_step_apply.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using store::Result;
// The stored record; colour and source hold their canonical words.
using Annotation = undo::AnnotationRow;

inline constexpr std::size_t kExcerptChars = 4000;
inline constexpr std::size_t kContextChars = 200;
inline constexpr std::size_t kChapterChars = 300;
inline constexpr std::size_t kNoteChars = 8000;
inline constexpr std::size_t kCfiBytes = 2048;
inline constexpr std::size_t kExternalKeyBytes = 256;
inline constexpr std::int64_t kMaxAnnotationsPerBook = 5000;

// "sage", "slate", "rose" (trimmed, ASCII case ignored); anything else "amber".
[[nodiscard]] std::string annotation_color_parse(std::string_view text);
// "kobo", "kindle", "koreader", "pocketbook" likewise; anything else "reader".
[[nodiscard]] std::string annotation_source_parse(std::string_view text);
// True for exactly the four colour words.
[[nodiscard]] bool annotation_color_known(std::string_view word);

// One line: white space runs become one space, ends trimmed, invisible
// characters dropped, at most `limit` characters, then NFC.
[[nodiscard]] std::string annotation_line_clean(std::string_view text, std::size_t limit);
// A note: line breaks as LF, controls (but tab and LF) and invisible
// characters dropped, at most 8000 characters, trimmed, NFC.
[[nodiscard]] std::string annotation_text_clean(std::string_view text);
// Trimmed; empty gives none. Errors: "library.invalid" "annotation cfi"
// (over 2048 bytes or a control character).
[[nodiscard]] Result<std::optional<std::string>> annotation_cfi_check(const std::optional<std::string>& text);
// As above with 256 bytes and "annotation external key".
[[nodiscard]] Result<std::optional<std::string>> annotation_external_key_check(const std::optional<std::string>& text);

[[nodiscard]] Result<bool> annotations_table_exists(sql::Database& db);
// Oldest first, ties by id.
[[nodiscard]] Result<std::vector<Annotation>> annotations_of_book(sql::Database& db, std::int64_t book_id);
[[nodiscard]] Result<std::optional<Annotation>> get_annotation(sql::Database& db, std::int64_t id);
// Only books with annotations appear; an empty list touches nothing.
[[nodiscard]] Result<std::map<std::int64_t, std::int64_t>> annotation_counts_read(sql::Database& db,
                                                                                  const std::vector<std::int64_t>& ids);
[[nodiscard]] Result<std::optional<std::int64_t>> file_book_lookup(sql::Database& db, std::int64_t file_id);

struct NewAnnotation {
  std::optional<std::int64_t> file_id;
  std::string text_excerpt, context_before, context_after, note, chapter;
  std::optional<std::string> cfi, external_key, created_at;
  std::string color = "amber";    // one of the four words
  std::string source = "reader";  // one of the five words
};

struct AnnotationPatch {
  std::optional<std::string> note;
  std::optional<std::string> cfi;  // empty after trimming: the position is removed
  std::optional<std::string> color;
};

struct AnnotationChangeResult {
  std::optional<Annotation> annotation;                        // insert and update
  std::optional<std::uint64_t> command;                        // the undo entry, when recorded
  std::vector<std::pair<std::int64_t, std::int64_t>> changed;  // (book id, revision after)
};

// Errors: "library.read_only"; "library.invalid" ("empty annotation",
// "annotation cfi", "annotation external key", "too many annotations");
// "library.book_not_found" (no such book); converted SQLite failures, such
// as a second annotation of the book with the same external key.
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<AnnotationChangeResult> annotation_insert(store::Library& library, std::int64_t book_id,
                                                               const NewAnnotation& annotation);
// Errors: as insert; "library.book_not_found" for an unknown annotation id.
// A patch that changes nothing writes and records nothing.
[[nodiscard]] Result<AnnotationChangeResult> annotation_update(store::Library& library, std::int64_t id,
                                                               const AnnotationPatch& patch);
// An unknown id changes nothing and is no error.
[[nodiscard]] Result<AnnotationChangeResult> annotation_delete(store::Library& library, std::int64_t id);

}  // namespace tarno::reading

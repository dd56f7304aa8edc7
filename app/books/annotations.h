// The annotations of books as the main window sees them: the list of one
// book (books_annotations), the count over a selection
// (books_annotations_count), changing a colour or note
// (books_annotation_update) and removing one (books_annotation_delete);
// the two changes are undoable and announced as "books-changed".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/invocation.h"
#include "library/error.h"
#include "library/undo_step_apply.h"

namespace tarno::library {
class Library;
}

namespace tarno::app::books {

inline constexpr std::size_t kMaxNoteBytes = 65536;
inline constexpr std::size_t kStoredNoteChars = 8000;
inline constexpr std::size_t kMaxCountedBooks = 5000;

[[nodiscard]] std::span<const ipc::CommandRow> annotation_command_rows();

// The rows of one book, oldest first (ties by id); empty without the table.
[[nodiscard]] ::tarno::library::Result<std::vector<::tarno::library::AnnotationRow>> annotations_of_book(
    sql::Database& db, std::int64_t book_id);

// The window's record: id, bookId, cfi (left out when none), textExcerpt,
// contextBefore, contextAfter, color, note, chapter, source, createdAt, updatedAt.
[[nodiscard]] nlohmann::json annotation_row_json(const ::tarno::library::AnnotationRow& row);

struct AnnotationPatch {
  std::optional<std::string> color;  // amber, sage, slate, rose
  std::optional<std::string> note;
};
// Reads the patch object (or its two-element array form). Errors: the reader's text.
[[nodiscard]] tl::expected<AnnotationPatch, std::string> annotation_patch_from_value(const nlohmann::json& value);

struct AnnotationChangeOutcome {
  std::optional<::tarno::library::AnnotationRow> annotation;  // update: the row as stored after
  std::optional<std::uint64_t> command;                       // the undo entry, when one was recorded
  std::vector<std::pair<std::int64_t, std::int64_t>> changed;  // (book id, new revision)
};

// Errors: "library.read_only", "library.book_not_found" (no such annotation),
// "library.invalid" "empty annotation", converted SQLite failures.
[[nodiscard]] ::tarno::library::Result<AnnotationChangeOutcome> annotation_update(::tarno::library::Library& library,
                                                                                  std::int64_t id,
                                                                                  const AnnotationPatch& patch);
// A missing annotation changes nothing and is no error.
[[nodiscard]] ::tarno::library::Result<AnnotationChangeOutcome> annotation_delete(::tarno::library::Library& library,
                                                                                  std::int64_t id);

}  // namespace tarno::app::books

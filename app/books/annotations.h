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

#include "app/ipc/invocation.h"
#include "store/error.h"
#include "reading/annotations.h"
#include "undo/undo_step_apply.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::app::books {

inline constexpr std::size_t kMaxNoteBytes = 65536;
inline constexpr std::size_t kMaxCountedBooks = 5000;

[[nodiscard]] std::span<const ipc::CommandRow> annotation_command_rows();

// The rows of one book, oldest first (ties by id); empty without the table.
[[nodiscard]] ::tarno::store::Result<std::vector<::tarno::undo::AnnotationRow>> annotations_of_book(
    sql::Database& db, std::int64_t book_id);

// The window's record: id, bookId, cfi (left out when none), textExcerpt,
// contextBefore, contextAfter, color, note, chapter, source, createdAt, updatedAt.
[[nodiscard]] nlohmann::json annotation_row_json(const ::tarno::undo::AnnotationRow& row);

struct AnnotationPatch {
  std::optional<std::string> color;  // amber, sage, slate, rose
  std::optional<std::string> note;
};
// Reads the patch object (or its two-element array form). Errors: the reader's text.
[[nodiscard]] tl::expected<AnnotationPatch, std::string> annotation_patch_from_value(const nlohmann::json& value);

// The annotation after the call (update), the undo entry when one was
// recorded, and the changed books with their new revisions.
using AnnotationChangeOutcome = ::tarno::reading::AnnotationChangeResult;

// The store's update with the patch's colour and note; the position stays.
// Errors: "library.read_only", "library.book_not_found" (no such annotation),
// "library.invalid" "empty annotation", converted SQLite failures.
[[nodiscard]] ::tarno::store::Result<AnnotationChangeOutcome> annotation_update(::tarno::store::Library& library,
                                                                                std::int64_t id,
                                                                                const AnnotationPatch& patch);
// A missing annotation changes nothing and is no error.
[[nodiscard]] ::tarno::store::Result<AnnotationChangeOutcome> annotation_delete(::tarno::store::Library& library,
                                                                                std::int64_t id);

}  // namespace tarno::app::books

// Saving the highlights and notes of the selected books into one Markdown or
// plain-text file (books_annotations_export): gathered in one read snapshot
// (at most the first 5000 books of the selection), rendered in memory, placed
// by the user with the save chooser and written atomically. Changes nothing
// in the library; the chooser is not shown when there is nothing to save.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/invocation.h"
#include "undo/undo_step_apply.h"

namespace tarno::app::books {

inline constexpr std::size_t kMaxExportedBooks = 5000;
inline constexpr std::size_t kMaxDialogTextBytes = 200;
inline constexpr std::size_t kMaxExportStemChars = 120;

[[nodiscard]] std::span<const ipc::CommandRow> annotation_export_command_rows();

struct AnnotationGroup {
  std::string title;
  std::vector<std::string> authors;  // display form, author role only
  std::vector<::tarno::undo::AnnotationRow> annotations;
};

enum class AnnotationExportFormat { markdown, plain_text };

// The proposed file name: `default_name` trimmed, the format's own suffix
// dropped, characters unsafe in file names blanked, white space collapsed,
// the stem cut to 120 characters ("notes" when empty), then the extension.
[[nodiscard]] std::string export_default_file_name(std::string_view default_name, std::string_view extension);

// One section per book (title, authors, then per annotation its chapter when
// it changes, the excerpt and the note), books separated by a rule, ending
// with exactly one line feed.
[[nodiscard]] std::string annotations_render(const std::vector<AnnotationGroup>& groups, AnnotationExportFormat format);

}  // namespace tarno::app::books

// The text of a book's Markdown note file: the managed block between the
// "tarnobooks" comment markers (the book's highlights and notes rendered as
// Markdown), the optional YAML front matter of eleven managed keys, the
// composition of a new version that keeps everything the user wrote outside
// those parts, and the recognition of the book a note belongs to. Pure text
// functions: nothing here reads files or the database, and nothing fails.
//
//   std::string next = note_file_content(old_text, book, /*front_matter=*/true, /*wiki_links=*/false);
//   std::optional<std::string> uid = note_file_uid(next);  // book.uid
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/annotations.h"

namespace tarno::reading {

inline constexpr std::string_view kNoteStartMarker = "<!-- tarnobooks:start -->";
inline constexpr std::string_view kNoteEndMarker = "<!-- tarnobooks:end -->";
inline constexpr std::string_view kNoteUidOpen = "<!-- tarnobooks:uid=";
inline constexpr std::string_view kNoteUidClose = " -->";

// One book to render: the title as stored, author display names in book
// order, its annotations in the order they are to appear.
struct AnnotatedBook {
  std::string title;
  std::vector<std::string> authors;
  std::vector<Annotation> annotations;
};

// Markdown of the books that have annotations, separated by a rule line;
// empty when none has any; otherwise ends with exactly one line feed.
[[nodiscard]] std::string annotations_markdown(const std::vector<AnnotatedBook>& books);

// The book as its note shows it.
struct NoteBook {
  std::int64_t id = 0;
  std::string uid;
  std::string title;
  std::vector<std::string> authors;  // natural order, book order
  std::optional<std::string> series;
  std::optional<double> series_index;
  std::optional<std::string> isbn;
  std::vector<std::string> tags;
  std::optional<std::string> status;  // absent: no reading-state row
  std::optional<int> rating;
  std::vector<Annotation> annotations;  // oldest first
};

// A YAML double-quoted scalar: controls dropped, backslash and quote escaped.
[[nodiscard]] std::string yaml_quote(std::string_view text);
// "[[words]]": [ ] ^ | # blanked, white space collapsed and trimmed.
[[nodiscard]] std::string wiki_link(std::string_view text);
// A tag as a front-matter tag: leading number signs dropped, white space
// runs as one hyphen, controls dropped; none when nothing is left.
[[nodiscard]] std::optional<std::string> note_tag(std::string_view tag);

// From the opening "---" line to the empty line after the closing one;
// `kept_lines` (the user's own keys) go just before the closing line.
[[nodiscard]] std::string note_front_matter(const NoteBook& book, bool wiki_links, std::string_view kept_lines);
// The whole new text of the note; `existing` is the current file's text.
[[nodiscard]] std::string note_file_content(const std::optional<std::string>& existing, const NoteBook& book,
                                            bool front_matter, bool wiki_links);
// The uid a note carries: its front matter key first, else the identity
// comment inside the managed block; none when neither is usable.
[[nodiscard]] std::optional<std::string> note_file_uid(std::string_view text);

}  // namespace tarno::reading

// A metadata edit: each field is left alone, replaced or cleared, and a few
// lists are added to or taken from. book_edit_check refuses bad values
// before anything is stored; meta_edit_apply turns a book's metadata into
// its edited form, cleaning as it goes (trim, NFC, sorted tags, lower-case
// identifier types), so an edit that restates the stored values changes
// nothing. Nothing here touches the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/book_record.h"
#include "store/error.h"

namespace tarno::edit {

using book::BookMeta;
using book::ReadingStatus;
using records::Contributor;
using records::Identifier;
using records::Original;
using records::SeriesRef;
using store::Result;

// Absent: leave the field alone; holding none: clear it; holding a value: set it.
template <class T>
using ThreeState = std::optional<std::optional<T>>;

struct MetaEdit {
  std::optional<std::string> title;
  ThreeState<std::string> title_sort;
  ThreeState<std::string> subtitle;
  ThreeState<std::string> publisher;
  ThreeState<std::string> published;
  ThreeState<std::string> description;
  std::optional<bool> favourite;
  ThreeState<int> rating;  // 1..10 when set
  std::optional<std::vector<Contributor>> authors;
  std::optional<std::vector<SeriesRef>> series;
  std::optional<double> renumber_from;
  std::optional<std::vector<std::string>> tags;
  std::vector<std::string> tags_remove;
  std::vector<std::string> tags_add;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> language;  // main language; empty drops the first
  std::optional<std::vector<Identifier>> identifiers;
  std::vector<Identifier> identifiers_add;
  ThreeState<Original> original;
  std::optional<ReadingStatus> status;  // applied by the edit transaction
};

// "library.invalid": "empty title", "series index out of range" (renumber
// start or a series index outside 0..1,000,000 or not finite), "rating out
// of range" (a set rating outside 1..10).
[[nodiscard]] Result<void> book_edit_check(const MetaEdit& edit);

// Applies the edit to `meta`; `position` is the book's place in the
// selection (series renumbering). Never fails.
void meta_edit_apply(const MetaEdit& edit, BookMeta& meta, std::uint64_t position);

}  // namespace tarno::edit

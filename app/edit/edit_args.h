// The book edit request of the main window: its JSON reader (the shapes a
// request may take; anything else is the shell's argument-error text) and
// the request limits checked before the library is touched, which turn the
// request into the library's MetaEdit.
//
//   auto request = book_edit_from_value(json);       // text on a bad shape
//   auto edit = book_edit_validate(*request);        // {invalid_request, msg}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"
#include "edit/meta_edit.h"

namespace tarno::app::edit {

inline constexpr std::size_t kMaxEditText = 2000;
inline constexpr std::size_t kMaxDescription = 200000;
inline constexpr std::size_t kMaxEditList = 1000;
inline constexpr std::size_t kMaxFound = 8;
inline constexpr std::size_t kMaxFoundAddon = 100;
inline constexpr std::size_t kMaxFoundFields = 32;
inline constexpr std::size_t kMaxFoundField = 32;

struct EditFound {
  std::string addon;
  std::vector<std::string> fields;
};

// The request as received: texts untrimmed, rating as sent (null clears).
struct BookEditRequest {
  std::optional<std::string> title, subtitle, description, publisher, published;
  std::optional<std::optional<int>> rating;  // absent; null; 0..255
  std::optional<bool> favourite;
  std::optional<std::vector<::tarno::book::BookPerson>> authors;
  std::optional<std::vector<::tarno::book::BookSeriesRef>> series;
  std::optional<std::vector<std::string>> tags, tags_add, tags_remove, languages;
  std::optional<std::vector<::tarno::book::BookIdentifier>> identifiers;
  std::optional<double> renumber_from;
  std::optional<std::string> language;
  std::optional<::tarno::book::BookOriginal> original;
  std::optional<::tarno::book::ReadingStatus> status;
  std::vector<EditFound> found;
};

// Errors: the reader's text naming the member and what was expected.
[[nodiscard]] tl::expected<BookEditRequest, std::string> book_edit_from_value(const nlohmann::json& value);

// "too many entries" when `found` is over its limits; none otherwise.
[[nodiscard]] std::optional<std::string> edit_found_check(const std::vector<EditFound>& found);

// Checks the limits ("text too long", "too many entries", "rating out of
// range", first failure wins) and builds the MetaEdit: blank texts clear,
// rating null or 0 clears, a blank original title clears the original.
[[nodiscard]] tl::expected<::tarno::edit::MetaEdit, ipc::IpcError> book_edit_validate(const BookEditRequest& request);

}  // namespace tarno::app::edit

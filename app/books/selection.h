// The list query and the book selection as the main window sends them: their
// JSON readers (query object with "kind" null accepted; selection as an
// object or as the four-element array form) and the limits a query and a
// selection must keep before anything is read from the library.
//
//   auto selection = book_selection_from_value(json);       // reader error text
//   if (auto refused = selection_validate(*selection)) ...  // fixed message
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "query/query.h"

namespace tarno::app::books {

inline constexpr std::size_t kMaxSelectionIds = 100'000;
inline constexpr unsigned kMaxFilterNodes = 256;
inline constexpr unsigned kMaxFilterDepth = 7;
inline constexpr std::size_t kMaxSearchBytes = 500;

// Errors: the JSON reader's text naming what was found and what was expected.
[[nodiscard]] tl::expected<::tarno::query::BookQuery, std::string> book_query_from_value(const nlohmann::json& value);
[[nodiscard]] tl::expected<::tarno::query::BookSelection, std::string> book_selection_from_value(
    const nlohmann::json& value);

// "too many filters", "filter too deep" or "search too long" (checked in that
// order); none when the query keeps every limit.
[[nodiscard]] std::optional<std::string> book_query_check(const ::tarno::query::BookQuery& query);
// "selection too large" first (either id list over 100000), then the query's check.
[[nodiscard]] std::optional<std::string> selection_check(const ::tarno::query::BookSelection& selection);

}  // namespace tarno::app::books

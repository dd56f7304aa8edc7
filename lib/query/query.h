// The library query value: which items a list shows (books or comics, live
// or trashed), the filters that must all hold, an optional search text and
// the order. Also its JSON text form (snake_case keys and words), the check
// a query passes before a smart collection stores it, and the selection of
// books a job works on. Nothing here touches the database.
//
//   auto query = book_query_parse(R"({"filters":[{"kind":"favourite"}]})");
//   std::string text = book_query_serialize(*query);  // reads back equal
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "records/book_meta.h"
#include "book/book_meta.h"
#include "store/error.h"

namespace tarno::query {

using book::BookKind;
using store::Result;

// BookKind ("book", "comic") comes with the book metadata.
enum class BookSort : std::uint8_t { custom, title, author, series, added, last_read, rating };
using book::ReadingStatus;
enum class MissingPart : std::uint8_t { cover, description, series, isbn, author, language };

[[nodiscard]] std::string_view book_kind_word(BookKind kind);
[[nodiscard]] std::string_view book_sort_word(BookSort sort);
[[nodiscard]] std::string_view reading_status_word(ReadingStatus status);
[[nodiscard]] std::string_view missing_part_word(MissingPart part);

struct Filter;

namespace filter {
struct Author {
  std::int64_t id = 0;
  bool operator==(const Author&) const = default;
};
struct Series {
  std::int64_t id = 0;
  bool operator==(const Series&) const = default;
};
struct Tag {
  std::int64_t id = 0;
  bool operator==(const Tag&) const = default;
};
struct Collection {
  std::int64_t id = 0;
  bool operator==(const Collection&) const = default;
};
struct Format {
  std::string key;
  bool operator==(const Format&) const = default;
};
struct Language {
  std::string code;
  bool operator==(const Language&) const = default;
};
struct Status {
  ReadingStatus status = ReadingStatus::unread;
  bool operator==(const Status&) const = default;
};
struct Missing {
  MissingPart part = MissingPart::cover;
  bool operator==(const Missing&) const = default;
};
struct Favourite {
  bool operator==(const Favourite&) const = default;
};
struct MinRating {
  std::uint8_t value = 0;
  bool operator==(const MinRating&) const = default;
};
struct Duplicates {
  bool operator==(const Duplicates&) const = default;
};
struct Any {
  std::vector<Filter> filters;
  bool operator==(const Any&) const;
};
// The inner filter is boxed because the type is recursive; copies are deep.
struct Not {
  std::unique_ptr<Filter> inner;
  Not();
  explicit Not(Filter f);
  Not(const Not& other);
  Not& operator=(const Not& other);
  Not(Not&&) noexcept = default;
  Not& operator=(Not&&) noexcept = default;
  ~Not();
  bool operator==(const Not& other) const;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
}  // namespace filter

// One condition on a book; the variant order is the order of the variant words.
struct Filter {
  using Value = std::variant<filter::Author, filter::Series, filter::Tag, filter::Collection, filter::Format,
                             filter::Language, filter::Status, filter::Missing, filter::Favourite, filter::MinRating,
                             filter::Duplicates, filter::Any, filter::Not, filter::Text>;
  Value value;

  bool operator==(const Filter&) const = default;
};

struct BookQuery {
  BookKind kind = BookKind::book;
  bool trash = false;
  std::vector<Filter> filters;
  std::optional<std::string> search;
  BookSort sort = BookSort::title;
  bool reverse = false;

  bool operator==(const BookQuery&) const = default;
};

// The books a job or command works on: every match of `query` but `exclude`
// (all = true), or the matches of `query` among `include` (all = false).
struct BookSelection {
  BookQuery query;
  std::vector<std::int64_t> include;
  bool all = false;
  std::vector<std::int64_t> exclude;

  bool operator==(const BookSelection&) const = default;
};

// Reads the JSON form. Fails ("query.parse", with the reason) on text that is
// not JSON, trailing text, nesting of 128 levels or more, a wrong value type,
// an unlisted word, a known key given twice, a missing "kind" or "value", or
// a number out of range. Unknown keys are skipped with their values.
[[nodiscard]] base::Result<BookQuery> book_query_parse(std::string_view text);

// The compact JSON form, keys in field order; "search" only when present.
[[nodiscard]] std::string book_query_serialize(const BookQuery& query);

// Limits of a stored smart query.
inline constexpr std::size_t kSmartSearchMaxBytes = 500;
inline constexpr unsigned kSmartMaxDepth = 7;    // deepest allowed filter level
inline constexpr unsigned kSmartMaxNodes = 256;  // filter nodes in the whole tree

// The normalised copy a smart collection stores: search trimmed (none when
// empty), trash false, filters checked for depth, node count, empty "any",
// collection references and text length. Fails with library.invalid and a
// fixed text for the first rule broken; `query` is left as it was.
[[nodiscard]] Result<BookQuery> smart_query_prepare(const BookQuery& query);

// Trims Unicode White_Space at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace tarno::query

// The record of one book's metadata shared by extraction, the store and the
// metadata archive's readers and writers: people with their roles, series,
// identifiers, the original edition, the kind of book and its reading status.
// Plain data with no knowledge of files or the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::book {

enum class ContributorRole : std::uint8_t { author, translator, editor, illustrator };

[[nodiscard]] std::string_view contributor_role_word(ContributorRole role);
// "translator", "editor", "illustrator" give those roles; every other word author.
[[nodiscard]] ContributorRole contributor_role_parse(std::string_view word);
// Exactly the four role words.
[[nodiscard]] bool contributor_role_word_valid(std::string_view word);

enum class ReadingStatus : std::uint8_t { unread, reading, finished, set_aside };

struct BookPerson {
  std::string name;
  std::string role = "author";  // author, translator, editor, illustrator
  std::optional<std::string> sort;
};

struct BookSeriesRef {
  std::string name;
  std::optional<double> index;
};

struct BookIdentifier {
  std::string type;
  std::string value;
};

struct BookOriginal {
  std::optional<std::string> title;
  std::optional<std::string> language;
};

enum class BookKind : std::uint8_t { book, comic };

struct BookMeta {
  std::string title;
  std::optional<std::string> title_sort;
  std::optional<std::string> subtitle;
  std::optional<std::string> description;
  std::optional<std::string> publisher;
  std::optional<std::string> published;
  std::optional<int> rating;  // 0-10; 0 means none
  bool favourite = false;
  BookKind kind = BookKind::book;
  std::vector<BookPerson> people;
  std::vector<BookSeriesRef> series;
  std::vector<std::string> tags;
  std::vector<std::string> languages;
  std::vector<BookIdentifier> identifiers;
  std::optional<BookOriginal> original;
};

}  // namespace tarno::book

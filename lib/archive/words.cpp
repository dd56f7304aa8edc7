#include "archive/archive.h"

#include <array>
#include <charconv>

namespace tarno::archive {
namespace {

constexpr std::array<std::string_view, 4> kRoleWords = {"author", "translator", "editor", "illustrator"};
constexpr std::array<std::string_view, 2> kKindWords = {"book", "comic"};
constexpr std::array<std::string_view, 4> kStatusWords = {"unread", "reading", "finished", "set_aside"};

template <class Enum, std::size_t N>
std::optional<Enum> word_index(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view contributor_role_text(ContributorRole role) { return kRoleWords.at(static_cast<std::size_t>(role)); }
std::string_view book_kind_text(BookKind kind) { return kKindWords.at(static_cast<std::size_t>(kind)); }
std::string_view reading_status_text(ReadingStatus status) { return kStatusWords.at(static_cast<std::size_t>(status)); }

std::optional<ContributorRole> contributor_role_word(std::string_view word) {
  return word_index<ContributorRole>(kRoleWords, word);
}
std::optional<BookKind> book_kind_word(std::string_view word) { return word_index<BookKind>(kKindWords, word); }
std::optional<ReadingStatus> reading_status_from_word(std::string_view word) {
  return word_index<ReadingStatus>(kStatusWords, word);
}

std::optional<NewerVersion> newer_version_of(const Error& error) {
  if (error.code != "library.newer_version") return std::nullopt;
  // The message is "schema S, this app knows K".
  constexpr std::string_view kHead = "schema ";
  constexpr std::string_view kMiddle = ", this app knows ";
  std::string_view text = error.message;
  if (text.substr(0, kHead.size()) != kHead) return std::nullopt;
  text.remove_prefix(kHead.size());
  NewerVersion out;
  auto [after_schema, ec1] = std::from_chars(text.data(), text.data() + text.size(), out.schema);
  if (ec1 != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(after_schema - text.data()));
  if (text.substr(0, kMiddle.size()) != kMiddle) return std::nullopt;
  text.remove_prefix(kMiddle.size());
  auto [after_known, ec2] = std::from_chars(text.data(), text.data() + text.size(), out.known);
  if (ec2 != std::errc() || after_known != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace tarno::archive

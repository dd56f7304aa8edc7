// The extraction record that every book-format reader fills, and the shared
// records it is made of (people, series, identifiers, a found cover).
// Readers never fail as calls: `failure` and `is_protected` say why a file
// gave little or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::meta {

enum class ContributorRole { author, translator, editor, illustrator };

struct Contributor {
  std::string name;
  ContributorRole role = ContributorRole::author;
  std::string sort;
  bool operator==(const Contributor&) const = default;
};

struct SeriesRef {
  std::string name;
  std::optional<double> index;
  bool operator==(const SeriesRef&) const = default;
};

struct Identifier {
  std::string type;  // "isbn", "asin", "uuid", "doi", or a scheme word
  std::string value;
  bool operator==(const Identifier&) const = default;
};

struct ExtractedCover {
  std::vector<std::uint8_t> bytes;  // the image file as stored in the book
  std::string media_type;           // "image/png", "image/jpeg", "image/gif" or "image/webp"
};

enum class ExtractFailure { unreadable, too_large, suspicious_archive, unsupported };

enum class BookFormatFamily { epub, fb2, pdf, mobi, text, comic };

struct ExtractedMeta {
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::vector<Contributor> authors;  // every person, whatever the role
  std::vector<SeriesRef> series;     // the first entry is the primary series
  std::vector<std::string> languages;
  std::vector<Identifier> identifiers;
  std::optional<std::string> publisher;
  std::optional<std::string> published;  // "YYYY", "YYYY-MM" or "YYYY-MM-DD"
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<ExtractedCover> cover;
  std::vector<std::string_view> from_file_name;  // "title", "authors", "series"
  bool is_protected = false;
  std::optional<bool> text_pdf;
  std::optional<ExtractFailure> failure;
};

}  // namespace tarno::meta

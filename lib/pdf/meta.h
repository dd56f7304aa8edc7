// Descriptive metadata of a loaded PDF: title, authors, subject and keywords
// from the document information, the language from the catalog. Each value is
// decoded, cleaned and passed through fixed rules (office-program prefixes,
// file extensions and placeholder titles are removed).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/document.h"

namespace tarno::pdf {

struct PdfMetadata {
  std::vector<std::string> authors;
  std::vector<std::string> keywords;  // at most 64
  std::optional<std::string> title;
  std::optional<std::string> subject;
  std::optional<std::string> language;  // ASCII lower case

  bool operator==(const PdfMetadata&) const = default;
};

// Reads the metadata of `doc`. Never fails: what cannot be read is absent.
[[nodiscard]] PdfMetadata pdf_meta_read(const PdfDocument& doc);

// The rules applied to each entry's raw string bytes (also used by tests).
[[nodiscard]] std::optional<std::string> pdf_title_from(std::string_view raw);
[[nodiscard]] std::vector<std::string> pdf_authors_from(std::string_view raw);
[[nodiscard]] std::optional<std::string> pdf_subject_from(std::string_view raw);
[[nodiscard]] std::vector<std::string> pdf_keywords_from(std::string_view raw);
[[nodiscard]] std::optional<std::string> pdf_language_from(std::string_view raw);

}  // namespace tarno::pdf

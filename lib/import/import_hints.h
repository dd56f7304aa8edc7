// Import hints: metadata and a cover that a feature which already knows the
// book (a catalogue download) leaves next to the file as two hidden sidecar
// files, ".<name>.tarno-hint.json" and ".<name>.tarno-cover". The hint may
// fill or override what the file and its name gave; every problem with a
// hint is silent and leaves the book as extracted.
//
//   auto addon = import_hint_apply(source, extracted, book.meta, book.provenance);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_meta.h"
#include "records/book_record.h"
#include "meta/meta.h"

namespace tarno::import {

using book::BookMeta;
using records::ProvenanceEntry;

struct ImportHint {
  std::optional<std::string> addon;
  std::optional<std::string> title;
  std::vector<std::string> authors;
  std::optional<std::string> description;
  std::optional<std::string> language;
  std::optional<std::string> series;
  std::optional<double> series_index;
  std::optional<std::string> publisher;
  std::optional<std::string> published;
  std::vector<std::string> tags;
  std::optional<std::string> isbn;
  bool operator==(const ImportHint&) const = default;
};

// The add-on a hint named and the fields it supplied, in the order applied.
struct HintAddonFields {
  std::string addon;
  std::vector<std::string> fields;
  bool operator==(const HintAddonFields&) const = default;
};

inline constexpr std::size_t kHintLimit = 65536;
inline constexpr std::size_t kCoverSidecarLimit = 1048576;

// Compact JSON, keys in declared order, missing fields and empty lists left out.
[[nodiscard]] std::string import_hint_to_json(const ImportHint& hint);
// An object (any key order, unknown keys skipped) or an array of up to
// eleven values in declared order; none on any error or a duplicate key.
[[nodiscard]] std::optional<ImportHint> import_hint_parse(std::string_view text);

// None when the path has no parent or its name is not plain UTF-8.
[[nodiscard]] std::optional<std::filesystem::path> hint_sidecar_path(const std::filesystem::path& source);
[[nodiscard]] std::optional<std::filesystem::path> cover_sidecar_path(const std::filesystem::path& source);
// The content of a regular file of 1..limit bytes, or none.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// NFC, default-ignorables and controls dropped, white-space runs one space,
// trimmed, at most `limit` characters; none when nothing is left.
[[nodiscard]] std::optional<std::string> hint_text_clean(std::string_view text, std::size_t limit);
// 1-100 bytes, 2-6 dot-separated labels of [a-z0-9-] not starting or ending with '-'.
[[nodiscard]] bool addon_id_valid(std::string_view id);
// A trimmed BCP-47-like tag (2-8 letters, then 1-8 letters or digits per
// subtag, at most 35 bytes), or none.
[[nodiscard]] std::optional<std::string> hint_language_tag(std::string_view text);
// Ten characters (nine digits and a digit or X) or thirteen digits after
// prefixes and separators are removed; no check digit is verified.
[[nodiscard]] std::optional<std::string> hint_isbn(std::string_view text);

// Applies the hint of `source` (if any) to `book` and `provenance`.
[[nodiscard]] std::optional<HintAddonFields> import_hint_apply(const std::filesystem::path& source,
                                                               const meta::ExtractedMeta& extracted, BookMeta& book,
                                                               std::vector<ProvenanceEntry>& provenance);
// The same with an already parsed hint.
[[nodiscard]] std::optional<HintAddonFields> import_hint_apply_parsed(const ImportHint& hint,
                                                                      const meta::ExtractedMeta& extracted,
                                                                      BookMeta& book,
                                                                      std::vector<ProvenanceEntry>& provenance);

}  // namespace tarno::import

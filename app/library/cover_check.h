// What an outgoing copy of a book (export, send to a device or a Kindle)
// needs to decide on a generated cover: whether the book lacks a usable
// cover image, and the title, author and series texts such a cover shows.
// Reads stored cover files' headers only; writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/book_record.h"

namespace tarno::app::library {

// The answer of book_cover_for_copy; values are fixed.
struct CoverNeed {
  enum class Kind : std::uint8_t { NotNeeded = 0, Missing = 1, TooSmall = 2 };
  Kind kind = Kind::NotNeeded;
  std::uint32_t width = 0;   // TooSmall only
  std::uint32_t height = 0;  // TooSmall only
  bool operator==(const CoverNeed&) const = default;
};

// Images narrower than this get a generated cover.
inline constexpr std::uint32_t kMinCoverWidth = 300;

// Looks at the stored covers of the book's files (files not derived from
// another first, then by id) in the cover store under `cover_root`. The first
// readable one decides; unreadable, damaged or hostile files are passed over.
[[nodiscard]] CoverNeed book_cover_for_copy(const std::filesystem::path& cover_root,
                                            const ::tarno::records::BookRecord& book);

struct CoverLabel {
  std::string title;
  std::string author;
  std::string series;
  bool operator==(const CoverLabel&) const = default;
};

// Title as stored; the first author in given-name-first order; the first
// series, trimmed, with " · " and its index when it has a finite one.
[[nodiscard]] CoverLabel book_label_text(const ::tarno::records::BookRecord& book);

// The index as a cover shows it: whole when within 0.000001 of its integral
// part (towards zero), else the shortest decimal that reads back the same.
[[nodiscard]] std::string series_index_text(double index);

}  // namespace tarno::app::library

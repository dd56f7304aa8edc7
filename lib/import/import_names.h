// Metadata of one incoming file: the general extraction for every format,
// and for comic archives the archive's own record completed from the file
// name, its parts, or the name of the folder it was found in (the comic
// series rule). Also the conversion of the record into the library's
// BookMeta with a provenance entry for every value taken from the name.
//
//   ImportExtract x = import_meta_extract(staged, "Saga - Vol. 03.cbz", source);
//   ImportBookMeta b = to_book_meta(x.meta, "Saga - Vol. 03.cbz");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/book_meta.h"
#include "records/book_record.h"
#include "meta/meta.h"

namespace tarno::import {

using book::BookMeta;
using records::ProvenanceEntry;

struct ImportExtract {
  meta::ExtractedMeta meta;
  bool comic = false;                       // the file name has a comic archive extension
  std::optional<bool> comic_rtl;            // comics only
  std::optional<std::int64_t> comic_pages;  // comics only, when the reader counted pages
};

// Reads `disk_path`; `file_name` decides the format and is parsed; the
// folders of `source_path` may name a comic's series. Never fails as a call:
// a damaged file is told by meta.failure.
[[nodiscard]] ImportExtract import_meta_extract(const std::filesystem::path& disk_path, std::string_view file_name,
                                                const std::filesystem::path& source_path);

// The comic series rule alone (the record has no series yet).
void comic_series_apply(meta::ExtractedMeta& record, std::string_view file_name,
                        const std::filesystem::path& source_path);

struct ImportBookMeta {
  BookMeta meta;
  std::vector<ProvenanceEntry> provenance;  // source filename, one per value the name gave
};

// The title falls back to `fallback_title` (unchanged) when blank.
[[nodiscard]] ImportBookMeta to_book_meta(const meta::ExtractedMeta& record, std::string_view fallback_title);

}  // namespace tarno::import

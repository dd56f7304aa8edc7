// What can be known of one book file found in a library folder that the
// metadata archive does not describe: a FileProbe made from the import
// pipeline's extraction, or from the file name alone when the file cannot be
// read. The extraction is a hook, so callers (and tests) can put their own.
//
//   FileProbe probe = scanned_file_probe(root / "A/Book.epub", "A/Book.epub");
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_insert.h"
#include "records/book_meta.h"
#include "store/error.h"
#include "import/rebuild.h"

namespace tarno::import {

using book::BookMeta;
using records::FieldSource;
using store::Result;

// One file's extraction, in the terms the probe needs.
struct ScannedExtraction {
  BookMeta meta;
  std::vector<FieldSource> field_sources;
  std::vector<std::string> from_file_name;  // the fields the file name gave ("title", ...)
  bool drm = false;
  bool has_cover = false;
  std::optional<bool> pdf_reflowable;
  bool comic_archive = false;
  std::optional<std::int64_t> page_count;
  std::optional<bool> comic_rtl;
};

// (absolute path, file name, library-relative path) -> the extraction, or an
// error when the file cannot be opened or parsed.
using ScannedFileExtractor = std::function<Result<ScannedExtraction>(const std::filesystem::path& absolute,
                                                                     std::string_view name, std::string_view relative)>;

// The import pipeline's extraction: lib/meta's readers, the file-name rules
// and the comic series rule. Errors: library.io naming the file when the
// reader reports it unreadable, too large, suspicious or unsupported.
[[nodiscard]] Result<ScannedExtraction> scanned_file_extract(const std::filesystem::path& absolute,
                                                             std::string_view name, std::string_view relative);

// Never fails: when the extraction fails (or throws), the probe holds the
// title-only metadata of the file name with the title's source "filename".
[[nodiscard]] FileProbe scanned_file_probe(const std::filesystem::path& absolute, std::string_view relative,
                                           const ScannedFileExtractor& extract);
// The same with scanned_file_extract.
[[nodiscard]] FileProbe scanned_file_probe(const std::filesystem::path& absolute, std::string_view relative);

}  // namespace tarno::import

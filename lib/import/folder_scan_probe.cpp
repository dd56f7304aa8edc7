// Invariants:
//   1. A probe is always made: every failure of the extraction, thrown or
//      returned, gives the title-only probe of the file name.
//   2. Only a comic archive carries a page count, a reading direction and a
//      format ("cbz"); every other file takes its format from its name.
#include "import/folder_scan_probe.h"

#include <algorithm>

#include <fmt/format.h>

#include "import/folder_scan.h"
#include "import/import_names.h"
#include "meta/extract.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

FileProbe title_only_probe(std::string_view relative) {
  FileProbe probe;
  probe.meta = scanned_file_title_meta(relative);
  probe.field_sources = {FieldSource{"title", "filename"}};
  return probe;
}

std::string_view failure_text(meta::ExtractFailure failure) {
  switch (failure) {
    case meta::ExtractFailure::too_large:
      return "too large";
    case meta::ExtractFailure::suspicious_archive:
      return "a suspicious archive";
    case meta::ExtractFailure::unsupported:
      return "not a supported format";
    case meta::ExtractFailure::unreadable:
      break;
  }
  return "unreadable";
}

}  // namespace

Result<ScannedExtraction> scanned_file_extract(const std::filesystem::path& absolute, std::string_view name,
                                               std::string_view relative) {
  (void)relative;
  ImportExtract extract = import_meta_extract(absolute, name, absolute);
  const meta::ExtractedMeta& m = extract.meta;
  if (m.failure) return fail(LibraryError::io(fmt::format("{} is {}", name, failure_text(*m.failure))));
  ImportBookMeta book = to_book_meta(m, name);
  ScannedExtraction out;
  out.meta = std::move(book.meta);
  if (extract.comic) out.meta.kind = BookKind::comic;
  for (const ProvenanceEntry& entry : book.provenance) {
    out.field_sources.push_back(FieldSource{entry.field, std::string(provenance_source_word(entry.source))});
  }
  for (std::string_view field : m.from_file_name) out.from_file_name.emplace_back(field);
  out.drm = m.is_protected;
  out.has_cover = m.cover.has_value();
  if (meta::book_format_of_path(name) == meta::BookFormatFamily::pdf) out.pdf_reflowable = m.text_pdf;
  out.comic_archive = extract.comic;
  out.page_count = extract.comic_pages;
  out.comic_rtl = extract.comic_rtl;
  return out;
}

FileProbe scanned_file_probe(const std::filesystem::path& absolute, std::string_view relative,
                             const ScannedFileExtractor& extract) {
  const std::string_view name = file_name_of(relative);
  Result<ScannedExtraction> extracted = fail(LibraryError::internal("no extractor"));
  try {
    if (extract) extracted = extract(absolute, name, relative);
  } catch (...) {
    return title_only_probe(relative);  // a reader's fault costs the metadata, not the file
  }
  if (!extracted) return title_only_probe(relative);
  FileProbe probe;
  probe.meta = std::move(extracted->meta);
  probe.field_sources = std::move(extracted->field_sources);
  const auto& from_name = extracted->from_file_name;
  if (std::find(from_name.begin(), from_name.end(), "title") != from_name.end()) {
    probe.meta.title = scanned_file_title_meta(relative).title;
  }
  probe.drm = extracted->drm;
  probe.has_cover = extracted->has_cover;
  probe.pdf_reflowable = extracted->pdf_reflowable;
  if (extracted->comic_archive) {
    probe.page_count = extracted->page_count;
    probe.comic_rtl = extracted->comic_rtl;
    probe.format = "cbz";
  }
  return probe;
}

FileProbe scanned_file_probe(const std::filesystem::path& absolute, std::string_view relative) {
  return scanned_file_probe(absolute, relative, scanned_file_extract);
}

}  // namespace tarno::import

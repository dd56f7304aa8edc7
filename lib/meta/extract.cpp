// The extraction entry: format family, per-family dispatch, the EPUB flow and
// the file-name step that always runs last.
//
// EPUB flow states (each failure carries a reader error kind to the fallback):
//   open archive --fail--> failure record
//        | container.xml -> package path -> package bytes --fail--> fallback
//        v
//   opf_package_read --corrupt--> lenient parse of the whole document
//        |                            (no title and no person --> fallback)
//        v
//   encryption.xml check -> metadata section -> cover --> record
#include "meta/extract.h"

#include <sys/stat.h>

#include <algorithm>

#include "book/formats.h"
#include "meta/cbz.h"
#include "meta/epub.h"
#include "meta/fb2_meta.h"
#include "meta/filename.h"
#include "meta/mobi.h"
#include "meta/pdf_meta.h"
#include "meta/text_clean.h"
#include "reader/archive.h"
#include "reader/epub_docs.h"

namespace tarno::meta {
namespace {

using reader::ReaderError;

constexpr std::uint64_t kEpubFileCap = 4294967296ull;
constexpr std::uint64_t kEntryCap = 33554432;
constexpr std::string_view kMarkers[] = {"META-INF/rights.xml", "META-INF/license.lcpl", "META-INF/sinf.xml"};

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool has_marker(const reader::BookArchive& archive) {
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view m) { return archive.entry_index(m).has_value(); });
}

ExtractedMeta failed(ExtractFailure failure) {
  ExtractedMeta m;
  m.failure = failure;
  return m;
}

// A zipped FB2 under an EPUB name is read by the FB2 reader.
ExtractedMeta epub_fallback(const std::string& path, const reader::BookArchive& archive, ReaderError kind) {
  if (reader::archive_has_fb2_entry(archive)) return fb2_meta_read(path);
  ExtractedMeta m;
  m.is_protected = has_marker(archive) || kind == ReaderError::drm;
  m.failure = kind == ReaderError::too_large ? ExtractFailure::suspicious_archive : ExtractFailure::unreadable;
  return m;
}

tl::expected<std::vector<std::uint8_t>, ReaderError> read_named(const reader::BookArchive& archive,
                                                                std::string_view name) {
  const auto index = archive.entry_index(name);
  if (!index) return tl::unexpected(ReaderError::corrupt);
  return reader::archive_read_entry(archive, *index, kEntryCap);
}

tl::expected<std::pair<std::string, std::vector<std::uint8_t>>, ReaderError> read_package(
    const reader::BookArchive& archive, const reader::ArchiveLimits& limits) {
  auto container = read_named(archive, "META-INF/container.xml");
  if (!container) return tl::unexpected(container.error());
  auto path = reader::opf_path_find(as_text(*container), limits);
  if (!path) return tl::unexpected(path.error());
  const auto index = archive.entry_index(*path);
  if (!index) return tl::unexpected(ReaderError::corrupt);
  if (archive.entries()[*index].encrypted) return tl::unexpected(ReaderError::drm);
  auto bytes = reader::archive_read_entry(archive, *index, kEntryCap);
  if (!bytes) return tl::unexpected(bytes.error());
  return std::pair{std::move(*path), std::move(*bytes)};
}

ExtractedMeta epub_read(const std::string& path) {
  const reader::ArchiveLimits limits;
  auto file = reader::archive_file_open(path, kEpubFileCap);
  tl::expected<reader::BookArchive, ReaderError> archive =
      file ? reader::archive_index_open(std::move(*file), limits) : tl::unexpected(file.error());
  if (!archive) {
    if (archive.error() != ReaderError::too_large) return failed(ExtractFailure::unreadable);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(ExtractFailure::suspicious_archive);
    return failed(static_cast<std::uint64_t>(st.st_size) > kEpubFileCap ? ExtractFailure::too_large
                                                                        : ExtractFailure::suspicious_archive);
  }
  auto package_bytes = read_package(*archive, limits);
  if (!package_bytes) return epub_fallback(path, *archive, package_bytes.error());
  ExtractedMeta m;
  m.is_protected = has_marker(*archive);
  auto package = reader::opf_package_read(as_text(package_bytes->second), package_bytes->first, limits);
  if (!package) {
    if (package.error() != ReaderError::corrupt) return epub_fallback(path, *archive, package.error());
    auto tree = reader::parse_markup_tree(reader::decode_markup_bytes(as_text(package_bytes->second)),
                                          limits.parse_limits, false);
    if (!tree) return epub_fallback(path, *archive, tree.error());
    epub_metadata_read(*tree, m);
    if (!m.title && m.authors.empty()) return epub_fallback(path, *archive, ReaderError::corrupt);
    return m;
  }
  if (!m.is_protected) {
    if (auto encryption = read_named(*archive, "META-INF/encryption.xml")) {
      auto fonts = reader::epub_encryption_read(as_text(*encryption), limits);
      if (!fonts && fonts.error() == ReaderError::drm) m.is_protected = true;
    }
  }
  if (package->metadata) epub_metadata_read(*package->metadata, m);
  m.cover = epub_cover_find(*archive, *package, limits);
  return m;
}

}  // namespace

std::optional<BookFormatFamily> book_format_of_path(std::string_view name) {
  const std::string lower = unicode_lower(name);
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(lower).substr(dot + 1);
  if (ext == "zip") {
    if (dot >= 5 && std::string_view(lower).substr(dot - 4, 4) == ".fb2") return BookFormatFamily::fb2;
    return std::nullopt;
  }
  const book::BookFormat* row = book::book_format_find(ext);
  if (!row) return std::nullopt;
  switch (row->family) {
    case book::FormatFamily::epub:
      return BookFormatFamily::epub;
    case book::FormatFamily::fb2:
      return BookFormatFamily::fb2;
    case book::FormatFamily::pdf:
      return BookFormatFamily::pdf;
    case book::FormatFamily::mobi:
      return BookFormatFamily::mobi;
    case book::FormatFamily::text:
      return BookFormatFamily::text;
    case book::FormatFamily::comic:
      return BookFormatFamily::comic;
    case book::FormatFamily::none:
      break;
  }
  return std::nullopt;
}

ExtractedMeta book_meta_extract(const std::string& path, std::string_view name) {
  ExtractedMeta m;
  switch (book_format_of_path(name).value_or(BookFormatFamily::text)) {
    case BookFormatFamily::epub:
      m = epub_read(path);
      break;
    case BookFormatFamily::mobi:
      m = mobi_meta_read(path);
      break;
    case BookFormatFamily::pdf:
      m = pdf_meta_read(path);
      break;
    case BookFormatFamily::fb2:
      m = fb2_meta_read(path);
      break;
    case BookFormatFamily::comic:
      m = comic_cover_extract(path).meta;
      break;
    case BookFormatFamily::text:
      break;
  }
  file_name_meta_apply(m, name);
  return m;
}

std::optional<Contributor> person_from_text(std::string_view name, std::optional<std::string_view> file_as,
                                            ContributorRole role) {
  auto clean = meta_text_clean(name, 200);
  if (!clean) return std::nullopt;
  std::optional<std::string> sort_as;
  if (file_as) sort_as = meta_text_clean(*file_as, 200);
  Contributor person{*clean, role, {}};
  const std::size_t comma = clean->find(',');
  const bool one_comma = comma != std::string::npos && clean->find(',', comma + 1) == std::string::npos;
  const std::string_view before = trim_space(std::string_view(*clean).substr(0, one_comma ? comma : 0));
  const std::string_view after = one_comma ? trim_space(std::string_view(*clean).substr(comma + 1)) : "";
  if (one_comma && !before.empty() && !after.empty()) {
    person.name = std::string(after) + " " + std::string(before);
    person.sort = sort_as ? *sort_as : *clean;
    return person;
  }
  if (sort_as) {
    person.sort = *sort_as;
  } else if (const std::size_t space = clean->rfind(' '); space != std::string::npos && space != 0) {
    person.sort = clean->substr(space + 1) + ", " + clean->substr(0, space);
  } else {
    person.sort = *clean;
  }
  return person;
}

void series_index_first(std::vector<SeriesRef>& series) {
  if (series.empty() || series.front().index) return;
  const auto it =
      std::find_if(series.begin() + 1, series.end(), [](const SeriesRef& s) { return s.index.has_value(); });
  if (it != series.end()) std::rotate(series.begin(), it, it + 1);
}

bool format_meta_writable_text(std::string_view format) {
  const book::BookFormat* row = book::book_format_find(ascii_lower(format));
  return row && row->writable && row->family != book::FormatFamily::comic;
}

bool format_meta_writable(std::string_view format) { return book::book_format_writable(format); }

}  // namespace tarno::meta

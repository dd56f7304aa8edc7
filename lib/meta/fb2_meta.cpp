#include "meta/fb2_meta.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "meta/extract.h"
#include "meta/text_clean.h"

namespace tarno::meta {

namespace {

// The limits this reader passes; the model read gets the last one.
constexpr fb2::Fb2Limits kLimits{268'435'456, 536'870'912, 100, 1'000, 128, 4'000'000, 33'554'432};

ExtractedMeta failed(ExtractFailure why) {
  ExtractedMeta m;
  m.failure = why;
  return m;
}

ExtractFailure failure_of(fb2::Fb2ErrorKind kind) {
  switch (kind) {
    case fb2::Fb2ErrorKind::TooLarge:
      return ExtractFailure::too_large;
    case fb2::Fb2ErrorKind::ArchiveSuspicious:
      return ExtractFailure::suspicious_archive;
    default:
      return ExtractFailure::unreadable;
  }
}

// Reads at most one byte more than the limit, so a file that grows after its
// size was checked is still refused by the reader's own size check.
std::optional<std::string> read_bounded(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  while (in && out.size() <= kLimits.max_file_bytes) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Contributor> fb2_person_to_contributor(const fb2::Fb2Person& person, ContributorRole role) {
  auto name = meta_text_clean(fb2::fb2_person_display_name(person), 200);
  if (!name) return std::nullopt;
  auto sort = meta_text_clean(fb2::fb2_person_sort_name(person), 200);
  return Contributor{*name, role, sort ? *sort : *name};
}

void fb2_sequences_to_series(const std::vector<fb2::Fb2Sequence>& sequences, std::vector<SeriesRef>& series) {
  for (const fb2::Fb2Sequence& seq : sequences) {
    auto name = meta_text_clean(seq.name, 200);
    if (!name) continue;
    const std::string lower = unicode_lower(*name);
    const bool held =
        std::any_of(series.begin(), series.end(), [&](const SeriesRef& s) { return unicode_lower(s.name) == lower; });
    if (held || series.size() >= 10) continue;
    std::optional<double> index;
    if (seq.number) index = series_index_parse(*seq.number);
    series.push_back(SeriesRef{std::move(*name), index});
  }
}

ExtractedMeta fb2_meta_read(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kLimits.max_file_bytes) return failed(ExtractFailure::too_large);
  if (std::filesystem::is_directory(path, ec)) return failed(ExtractFailure::unreadable);
  auto bytes = read_bounded(path);
  if (!bytes) return failed(ExtractFailure::unreadable);
  auto loaded = fb2::fb2_book_load(*bytes, kLimits, true);
  bytes.reset();
  if (!loaded) return failed(failure_of(loaded.error().kind));
  fb2::Fb2Book& book = loaded->book;
  const fb2::Fb2Description& d = book.description;

  ExtractedMeta m;
  m.title = meta_text_clean(d.title, 500);
  for (const fb2::Fb2Person& p : d.authors)
    if (auto c = fb2_person_to_contributor(p, ContributorRole::author)) m.authors.push_back(std::move(*c));
  for (const fb2::Fb2Person& p : d.translators)
    if (auto c = fb2_person_to_contributor(p, ContributorRole::translator)) m.authors.push_back(std::move(*c));
  if (m.authors.size() > 50) m.authors.resize(50);
  fb2_sequences_to_series(d.sequences, m.series);
  fb2_sequences_to_series(d.publish_sequences, m.series);
  series_index_first(m.series);
  if (d.lang) {
    if (auto lang = meta_language_normalize(*d.lang)) m.languages.push_back(std::move(*lang));
  }
  if (d.isbn) {
    if (auto isbn = meta_isbn_normalize(*d.isbn)) m.identifiers.push_back(Identifier{"isbn", std::move(*isbn)});
  }
  if (d.publisher) m.publisher = meta_text_clean(*d.publisher, 200);
  if (d.year) m.published = meta_date_normalize(*d.year);
  if (!m.published && d.date) m.published = meta_date_normalize(*d.date);
  if (d.annotation) m.description = meta_description_clean(*d.annotation);
  for (const std::string& genre : d.genres) {
    if (m.tags.size() >= 50) break;
    auto tag = meta_text_clean(genre, 100);
    if (tag && std::find(m.tags.begin(), m.tags.end(), *tag) == m.tags.end()) m.tags.push_back(std::move(*tag));
  }
  if (d.cover) {
    const auto it = book.binaries.find(*d.cover);
    if (it != book.binaries.end()) {
      const std::string& data = it->second.data;
      m.cover = ExtractedCover{std::vector<std::uint8_t>(data.begin(), data.end()), it->second.content_type};
      book.binaries.erase(it);
    }
  }
  return m;
}

}  // namespace tarno::meta

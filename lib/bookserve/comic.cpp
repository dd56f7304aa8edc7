#include "bookserve/comic.h"

#include <algorithm>

#include "bookserve/text.h"
#include "meta/cbz.h"
#include "meta/image_decode.h"
#include "reader/markup.h"
#include "reader/sniff.h"
#include "xml/xml.h"

namespace tarno::bookserve {
namespace {

using Fail = tl::unexpected<ReaderError>;
constexpr std::uint64_t kComicInfoMax = 2097152;

std::string_view as_view(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

const xml::XmlElement* child_ci(const xml::XmlElement& e, std::string_view name) {
  for (const auto& c : e.children)
    if (ascii_iequal(c.name, name)) return &c;
  return nullptr;
}

const std::string* attr_ci(const xml::XmlElement& e, std::string_view name) {
  for (const auto& [n, v] : e.attrs)
    if (ascii_iequal(n, name)) return &v;
  return nullptr;
}

std::optional<std::uint64_t> page_number(std::string_view text) {
  text = trim_unicode_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct Hints {
  bool right_to_left = false;
  std::optional<std::uint64_t> front_cover;
  std::vector<std::uint64_t> double_pages;
};

void read_hints(std::string_view bytes, Hints& hints) {
  const std::string text = reader::decode_markup_bytes(bytes);
  auto root = xml::xml_parse(text, xml::XmlLimits{32, 20000, 64, 256});
  if (!root || root->name.size() != 9 || !ascii_iequal(root->name, "comicinfo")) return;
  if (const auto* manga = child_ci(*root, "manga")) {
    const std::string_view v = trim_unicode_space(manga->text);
    hints.right_to_left = ascii_iequal(v, "yes") || ascii_iequal(v, "YesAndRightToLeft");
  }
  const auto* pages = child_ci(*root, "pages");
  if (!pages) return;
  for (const auto& page : pages->children) {
    if (!ascii_iequal(page.name, "page")) continue;
    const std::string* image = attr_ci(page, "image");
    const auto number = image ? page_number(*image) : std::nullopt;
    if (!number) continue;
    if (!hints.front_cover) {
      if (const std::string* type = attr_ci(page, "type");
          type && ascii_iequal(trim_unicode_space(*type), "FrontCover"))
        hints.front_cover = number;
    }
    if (const std::string* dbl = attr_ci(page, "doublepage")) {
      const std::string_view v = trim_unicode_space(*dbl);
      if ((v == "1" || ascii_iequal(v, "true")) && hints.double_pages.size() < 10000)
        hints.double_pages.push_back(*number);
    }
  }
}

// Measures a candidate page: the first 4 KiB, then 64 KiB, then the whole
// entry. Nothing when it is no page; too_large ends the whole build.
ReaderResult<std::optional<ComicPage>> measure(const reader::BookArchive& archive, std::size_t index,
                                               const BookLimits& limits) {
  const auto& entry = archive.entries()[index];
  auto head = reader::archive_read_prefix(archive, index, 4096);
  if (!head) {
    if (head.error() == ReaderError::too_large) return Fail(ReaderError::too_large);
    return std::optional<ComicPage>{};
  }
  const auto type = reader::sniff_image_type(as_view(*head));
  if (!type) return std::optional<ComicPage>{};
  auto size = comic_page_dimensions(as_view(*head));
  for (std::uint64_t step : {65536ull, 0ull}) {
    if (size || size.error() == ReaderError::too_large) break;
    const std::uint64_t had = head->size();
    if ((step == 65536 && had != 4096) || (step == 0 && had != 65536) || entry.size <= had) break;
    head = step ? reader::archive_read_prefix(archive, index, step)
                : reader::archive_read_entry(archive, index, limits.max_entry_bytes);
    if (!head) {
      if (head.error() == ReaderError::too_large) return Fail(ReaderError::too_large);
      return std::optional<ComicPage>{};
    }
    size = comic_page_dimensions(as_view(*head));
  }
  if (!size) {
    if (size.error() == ReaderError::too_large) return Fail(ReaderError::too_large);
    return std::optional<ComicPage>{};
  }
  return std::optional<ComicPage>(ComicPage{entry.name, std::string(*type), 0, size->first, size->second});
}

}  // namespace

ReaderResult<std::pair<std::uint32_t, std::uint32_t>> comic_page_dimensions(std::string_view bytes) {
  auto size = meta::image_header_size(bytes, 12000, 536870912);
  if (!size) return Fail(size.error() == meta::CoverError::TooLarge ? ReaderError::too_large : ReaderError::corrupt);
  if (size->width == 0 || size->height == 0) return Fail(ReaderError::corrupt);
  if (size->width > 12000 || size->height > 12000 || static_cast<std::uint64_t>(size->width) * size->height > 50000000)
    return Fail(ReaderError::too_large);
  return std::pair{size->width, size->height};
}

ReaderResult<ComicBook> comic_book_build(reader::BookArchive opened, const BookLimits& limits) {
  auto archive = std::make_shared<const reader::BookArchive>(std::move(opened));
  const auto& entries = archive->entries();
  std::vector<std::size_t> indexed;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (archive->entry_index(entries[i].name) == i) indexed.push_back(i);
  std::optional<std::size_t> info;
  std::size_t info_depth = 0;
  std::vector<bool> is_info(entries.size(), false);
  for (std::size_t i : indexed) {
    const auto [match, depth] = meta::comicinfo_entry_match(entries[i].name);
    if (!match) continue;
    is_info[i] = true;
    if (!info || depth < info_depth ||
        (depth == info_depth && meta::page_name_compare(entries[i].name, entries[*info].name) < 0)) {
      info = i;
      info_depth = depth;
    }
  }
  Hints hints;
  if (info && !entries[*info].encrypted && entries[*info].size <= kComicInfoMax) {
    auto bytes = reader::archive_read_entry(*archive, *info, kComicInfoMax);
    if (!bytes && bytes.error() == ReaderError::too_large) return Fail(ReaderError::too_large);
    if (bytes) read_hints(as_view(*bytes), hints);
  }
  std::sort(hints.double_pages.begin(), hints.double_pages.end());
  hints.double_pages.erase(std::unique(hints.double_pages.begin(), hints.double_pages.end()), hints.double_pages.end());

  std::vector<std::size_t> candidates;
  for (std::size_t i : indexed)
    if (!is_info[i] && !meta::archive_entry_ignored(entries[i].name)) candidates.push_back(i);
  std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return meta::page_name_compare(entries[a].name, entries[b].name) < 0;
  });
  ComicBook comic;
  comic.archive = archive;
  comic.limits = limits;
  bool saw_encrypted = false;
  for (std::size_t i : candidates) {
    if (entries[i].encrypted) {
      saw_encrypted = true;
      continue;
    }
    if (entries[i].size == 0) continue;
    auto page = measure(*archive, i, limits);
    if (!page) return Fail(page.error());
    if (!*page) continue;
    (*page)->number = comic.pages.size();
    comic.pages.push_back(std::move(**page));
    comic.page_entries.push_back(i);
  }
  if (comic.pages.empty()) return Fail(saw_encrypted ? ReaderError::drm : ReaderError::corrupt);
  const std::uint64_t count = comic.pages.size();
  for (std::uint64_t n : hints.double_pages)
    if (n < count) comic.double_pages.push_back(n);
  if (hints.front_cover && *hints.front_cover < count) comic.front_cover = hints.front_cover;
  comic.right_to_left = hints.right_to_left;
  return comic;
}

ReaderResult<ComicBook> comic_archive_open(const std::string& path, const BookLimits& limits) {
  auto file = reader::archive_file_open(path, limits.max_file_bytes);
  if (!file) return Fail(file.error());
  auto head = file_read_range(file->fd, file->size, 0, 8);
  if (!head) return Fail(ReaderError::io);
  const std::string_view b = as_view(*head);
  if (b.size() < 4) return Fail(ReaderError::unsupported);
  if (b.size() >= 6 && b.starts_with("Rar!\x1A\x07")) return Fail(ReaderError::unsupported);
  if (!b.starts_with("PK\x03\x04")) return Fail(ReaderError::unsupported);
  auto archive = reader::archive_index_open(std::move(*file), limits);
  if (!archive) return Fail(archive.error());
  return comic_book_build(std::move(*archive), limits);
}

ReaderResult<PageBytes> comic_page_read(const ComicBook& comic, std::uint64_t page) {
  if (page >= comic.pages.size()) return Fail(ReaderError::not_found);
  auto bytes = reader::archive_read_entry(*comic.archive, comic.page_entries[page], comic.limits.max_entry_bytes);
  if (!bytes) return Fail(bytes.error());
  const auto type = reader::sniff_image_type(as_view(*bytes));
  if (!type) return Fail(ReaderError::forbidden);
  return PageBytes{std::string(as_view(*bytes)), std::string(*type)};
}

}  // namespace tarno::bookserve

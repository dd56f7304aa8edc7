#include <algorithm>

#include "meta/epub.h"
#include "meta/text_clean.h"
#include "reader/paths.h"
#include "reader/sniff.h"

namespace tarno::meta {
namespace {

constexpr std::uint64_t kImageCap = 20971520;
constexpr std::uint64_t kPageCap = 2097152;

std::optional<std::string_view> attr_local(const reader::MarkupElement& e, std::string_view local) {
  for (const auto& [name, value] : e.attributes) {
    if (name.size() >= 5 && name.starts_with("xmlns")) continue;
    if (reader::markup_local_name(name) == local) return std::string_view(value);
  }
  return std::nullopt;
}

bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::string_view(" \t\n\f\r").find(list[i]) != std::string_view::npos) ++i;
    std::size_t j = i;
    while (j < list.size() && std::string_view(" \t\n\f\r").find(list[j]) == std::string_view::npos) ++j;
    if (j > i && list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

// The entry's bytes when it exists, is not encrypted and fits under `cap`.
std::optional<std::vector<std::uint8_t>> read_plain(const reader::BookArchive& archive, std::string_view path,
                                                    std::uint64_t cap) {
  const auto index = archive.entry_index(path);
  if (!index || archive.entries()[*index].encrypted) return std::nullopt;
  auto bytes = reader::archive_read_entry(archive, *index, cap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<ExtractedCover> cover_image_read(const reader::BookArchive& archive, std::string_view path) {
  auto bytes = read_plain(archive, path, kImageCap);
  if (!bytes) return std::nullopt;
  const auto type =
      reader::sniff_image_type(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!type) return std::nullopt;
  return ExtractedCover{std::move(*bytes), std::string(*type)};
}

std::optional<ExtractedCover> cover_page_image_read(const reader::BookArchive& archive,
                                                    const reader::ArchiveLimits& limits, std::string_view page) {
  auto bytes = read_plain(archive, page, kPageCap);
  if (!bytes) return std::nullopt;
  auto tree = reader::parse_markup_tree(
      reader::decode_markup_bytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())),
      limits.parse_limits, true);
  if (!tree) return std::nullopt;
  const std::string_view folder = reader::book_path_folder(page);
  auto images = reader::xml_collect_by_local_name(*tree, "img");
  const auto svg = reader::xml_collect_by_local_name(*tree, "image");
  images.insert(images.end(), svg.begin(), svg.end());
  for (const auto* img : images) {
    auto src = attr_local(*img, "src");
    if (!src) src = attr_local(*img, "href");
    if (!src) continue;
    const auto path = reader::resolve_book_href(folder, reader::href_path_part(trim_space(*src)));
    if (!path) continue;
    if (auto cover = cover_image_read(archive, *path)) return cover;
  }
  return std::nullopt;
}

std::optional<ExtractedCover> epub_cover_find(const reader::BookArchive& archive, const reader::OpfPackage& package,
                                              const reader::ArchiveLimits& limits) {
  for (const auto& item : package.items) {
    if (item.properties && has_token(*item.properties, "cover-image")) {
      if (auto cover = cover_image_read(archive, item.path)) return cover;
      break;
    }
  }
  if (package.metadata) {
    for (const auto* m : reader::xml_collect_by_local_name(*package.metadata, "meta")) {
      const auto name = attr_local(*m, "name");
      if (!name || ascii_lower(trim_space(*name)) != "cover") continue;
      if (const auto content = attr_local(*m, "content")) {
        const std::string_view wanted = trim_space(*content);
        const reader::OpfItem* target = nullptr;
        for (const auto& item : package.items)
          if (item.id && *item.id == wanted) {
            target = &item;
            break;
          }
        if (!target)
          for (const auto& item : package.items)
            if (item.path.ends_with(wanted)) {
              target = &item;
              break;
            }
        if (target)
          if (auto cover = cover_image_read(archive, target->path)) return cover;
      }
      break;
    }
  }
  for (const auto& ref : package.guide) {
    if (!ref.type || ascii_lower(trim_space(*ref.type)) != "cover") continue;
    if (auto cover = cover_image_read(archive, ref.path)) return cover;
    if (auto cover = cover_page_image_read(archive, limits, ref.path)) return cover;
  }
  for (const auto& item : package.items) {
    if (!item.media_type || !ascii_lower(trim_space(*item.media_type)).starts_with("image/")) continue;
    if ((item.id && ascii_lower(*item.id).find("cover") != std::string::npos) ||
        ascii_lower(item.path).find("cover") != std::string::npos) {
      if (auto cover = cover_image_read(archive, item.path)) return cover;
      break;
    }
  }
  if (!package.itemrefs.empty()) {
    for (const auto& item : package.items)
      if (item.id && *item.id == package.itemrefs.front().idref)
        return cover_page_image_read(archive, limits, item.path);
  }
  return std::nullopt;
}

}  // namespace tarno::meta

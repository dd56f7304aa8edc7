// Opening and assembling a reader book.
// Invariants of a finished ReaderBook:
//   1. Every path in `resources` is an indexed archive name and its entry is
//      that name's entry number; `entries` lists the same paths once each.
//   2. Apart from the container and package documents, no resource lies under
//      META-INF/, is "mimetype", or is longer than max_path_bytes.
//   3. No resource is a ZIP-encrypted entry; only fonts carry an obfuscation.
//   4. At most one resource is an NCX; every spine path is a document or svg.
#include "bookserve/reader_book.h"

#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include <openssl/sha.h>

#include "bookserve/fb2_epub.h"
#include "bookserve/package_write.h"
#include "bookserve/text.h"

namespace tarno::bookserve {
namespace {

using Fail = tl::unexpected<ReaderError>;
constexpr std::uint64_t kFb2MaxBytes = 268435456;

bool fb2_named(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && (p.back() == '/' || (p.back() == '.' && (p.size() == 1 || p[p.size() - 2] == '/'))))
    p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  const std::string name =
      ascii_lower(reader::utf8_sanitize(slash == std::string_view::npos ? p : p.substr(slash + 1)));
  if (name == "..") return false;
  return name.ends_with(".fb2") || name.ends_with(".fbz") || name.ends_with(".fb2.zip");
}

// A FictionBook marker in the first 4096 bytes of text that starts like markup.
bool fictionbook_marker(std::string_view b) {
  const bool utf16 = b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF");
  if (!utf16) {
    std::size_t i = b.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < b.size() && (b[i] == '\t' || b[i] == '\n' || b[i] == '\f' || b[i] == '\r' || b[i] == ' ')) ++i;
    if (i >= b.size() || b[i] != '<') return false;
  }
  return b.substr(0, 4096).find("FictionBook") != std::string_view::npos;
}

ReaderError fb2_error(fb2::Fb2ErrorKind kind) {
  switch (kind) {
    case fb2::Fb2ErrorKind::NotFb2:
      return ReaderError::unsupported;
    case fb2::Fb2ErrorKind::TooLarge:
    case fb2::Fb2ErrorKind::ArchiveSuspicious:
    case fb2::Fb2ErrorKind::TooDeep:
    case fb2::Fb2ErrorKind::TooManyNodes:
      return ReaderError::too_large;
    default:
      return ReaderError::corrupt;
  }
}

ReaderResult<std::string> read_document(const reader::BookArchive& archive, std::size_t index,
                                        const BookLimits& limits) {
  auto bytes = reader::archive_read_entry(archive, index, limits.max_markup_bytes);
  if (!bytes) return Fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

struct Registered {
  std::string path;
  ResourceKind kind;
};

std::string served_media_type(const Classified& c) {
  switch (c.kind) {
    case ResourceKind::document:
      return "application/xhtml+xml";
    case ResourceKind::svg:
      return "image/svg+xml";
    case ResourceKind::stylesheet:
      return "text/css";
    case ResourceKind::ncx:
      return "application/x-dtbncx+xml";
    default:
      return c.media_type;
  }
}

void resource_insert(ReaderBook& book, const std::string& path, BookResource resource) {
  const std::uint64_t size = book.archive->entries()[resource.entry].size;
  book.resources[path] = std::move(resource);
  book.entries.push_back({path, size});
}

}  // namespace

BookLimits reader_book_limits() {
  BookLimits limits;
  limits.max_file_bytes = 2147483648ull;
  limits.max_entries = 10000;
  limits.max_entry_bytes = 134217728;
  limits.max_total_bytes = 4294967296ull;
  limits.max_ratio = 100;
  limits.ratio_floor_bytes = 1048576;
  limits.max_markup_bytes = 33554432;
  limits.max_path_bytes = 1024;
  limits.parse_limits = reader::ParseLimits{256, 2000000, 256, 500000, 167772160};
  limits.sanitize_content = true;
  return limits;
}

BookLimits comic_book_limits() {
  BookLimits limits = reader_book_limits();
  limits.max_file_bytes = 4294967296ull;
  return limits;
}

ReaderResult<std::vector<std::uint8_t>> file_read_range(int fd, std::uint64_t length, std::uint64_t start,
                                                        std::uint64_t end) {
  const std::uint64_t stop = std::min(end, length);
  if (start >= stop) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stop - start));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(start + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(ReaderError::io);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

EpubFontKeys epub_font_keys(const reader::OpfPackage& package) {
  EpubFontKeys keys;
  if (package.unique_identifier) {
    std::string stripped;
    for (char c : *package.unique_identifier)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') stripped.push_back(c);
    std::array<std::uint8_t, 20> key{};
    SHA1(reinterpret_cast<const unsigned char*>(stripped.data()), stripped.size(), key.data());
    keys.idpf_key = key;
  }
  auto adobe = [](std::string_view text) -> std::optional<std::array<std::uint8_t, 16>> {
    const std::string lower = ascii_lower(trim_unicode_space(text));
    if (lower.size() < 9 || !lower.starts_with("urn:uuid:")) return std::nullopt;
    std::string hex;
    for (char c : lower.substr(9))
      if (c != '-') hex.push_back(c);
    if (hex.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < 16; ++i) {
      int v = 0;
      for (int k = 0; k < 2; ++k) {
        const char c = hex[2 * i + static_cast<std::size_t>(k)];
        const int d = is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
      }
      key[i] = static_cast<std::uint8_t>(v);
    }
    return key;
  };
  if (package.unique_identifier) keys.adobe_key = adobe(*package.unique_identifier);
  for (std::size_t i = 0; !keys.adobe_key && i < package.identifiers.size(); ++i)
    keys.adobe_key = adobe(package.identifiers[i]);
  return keys;
}

ReaderResult<ReaderBook> epub_book_assemble(reader::BookArchive opened, bool from_fb2, const BookLimits& limits) {
  auto archive = std::make_shared<const reader::BookArchive>(std::move(opened));
  if (archive->entries().empty()) return Fail(ReaderError::corrupt);
  bool any_name = false;
  for (const auto& e : archive->entries()) any_name = any_name || archive->entry_index(e.name).has_value();
  if (!any_name) return Fail(ReaderError::corrupt);
  for (std::string_view marker : {"META-INF/rights.xml", "META-INF/license.lcpl", "META-INF/sinf.xml"})
    if (archive->entry_index(marker)) return Fail(ReaderError::drm);
  const auto container_index = archive->entry_index("META-INF/container.xml");
  if (!container_index) return Fail(ReaderError::corrupt);
  auto container = read_document(*archive, *container_index, limits);
  if (!container) return Fail(container.error());
  auto package_path = reader::opf_path_find(*container, limits);
  if (!package_path) return Fail(package_path.error());
  const auto package_index = archive->entry_index(*package_path);
  if (!package_index) return Fail(ReaderError::corrupt);
  auto package_text = read_document(*archive, *package_index, limits);
  if (!package_text) return Fail(package_text.error());
  auto package = reader::opf_package_read(*package_text, *package_path, limits);
  if (!package) return Fail(package.error());
  std::unordered_map<std::string, reader::FontObfuscation> obfuscated;
  if (const auto enc = archive->entry_index("META-INF/encryption.xml")) {
    auto text = read_document(*archive, *enc, limits);
    if (!text) return Fail(text.error());
    auto map = reader::epub_encryption_read(*text, limits);
    if (!map) return Fail(map.error());
    obfuscated = std::move(*map);
  }

  ReaderBook book;
  book.archive = archive;
  book.package_path = *package_path;
  book.limits = limits;
  book.font_keys = epub_font_keys(*package);
  book.from_fb2 = from_fb2;

  std::optional<std::string> ncx_path;
  for (const auto& item : package->items) {
    const auto c = manifest_item_classify(item.media_type.value_or(""), item.path);
    if (c && c->kind == ResourceKind::ncx && package->spine_toc && item.id && *item.id == *package->spine_toc) {
      ncx_path = item.path;
      break;
    }
  }
  for (std::size_t i = 0; !ncx_path && i < package->items.size(); ++i) {
    const auto& item = package->items[i];
    const auto c = manifest_item_classify(item.media_type.value_or(""), item.path);
    if (c && c->kind == ResourceKind::ncx) ncx_path = item.path;
  }

  resource_insert(book, "META-INF/container.xml", {ResourceKind::container, {}, *container_index, std::nullopt});
  resource_insert(book, *package_path, {ResourceKind::package, {}, *package_index, std::nullopt});

  PackageParts parts;
  parts.package_attributes = package->package_attributes;
  if (package->metadata) parts.metadata = &*package->metadata;
  std::unordered_set<std::string> seen_paths;
  std::unordered_map<std::string, Registered> ids;
  for (const auto& item : package->items) {
    if (!seen_paths.insert(item.path).second) continue;
    const auto c = manifest_item_classify(item.media_type.value_or(""), item.path);
    if (!c) continue;
    if (item.path == *package_path || (item.path.size() >= 9 && item.path.starts_with("META-INF/")) ||
        item.path == "mimetype")
      continue;
    if (c->kind == ResourceKind::ncx && (!ncx_path || item.path != *ncx_path)) continue;
    const auto index = archive->entry_index(item.path);
    if (!index || item.path.size() > limits.max_path_bytes || archive->entries()[*index].encrypted) continue;
    std::optional<reader::FontObfuscation> obfuscation;
    if (auto it = obfuscated.find(item.path); it != obfuscated.end()) {
      if (c->kind != ResourceKind::font) continue;
      obfuscation = it->second;
    }
    auto href = package_relative_href(*package_path, item.path);
    if (!href) continue;
    std::optional<std::string> id;
    if (item.id && is_id_token(*item.id) && !ids.count(*item.id)) {
      id = *item.id;
      ids.emplace(*item.id, Registered{item.path, c->kind});
    }
    resource_insert(book, item.path, {c->kind, c->media_type, *index, obfuscation});
    parts.manifest.push_back({id, std::move(*href), served_media_type(*c),
                              item.properties ? token_list_normalize(*item.properties) : std::nullopt});
  }
  std::unordered_set<std::string> spine_ids;
  for (const auto& ref : package->itemrefs) {
    auto it = ids.find(ref.idref);
    if (it == ids.end() || (it->second.kind != ResourceKind::document && it->second.kind != ResourceKind::svg))
      continue;
    book.spine_paths.push_back(it->second.path);
    SpineEntry entry;
    entry.idref = ref.idref;
    if (ref.id && is_id_token(*ref.id) && !ids.count(*ref.id) && spine_ids.insert(*ref.id).second) entry.id = ref.id;
    if (ref.linear) {
      const std::string_view linear = trim_unicode_space(*ref.linear);
      if (linear == "yes" || linear == "no") entry.linear = std::string(linear);
    }
    if (ref.properties) entry.properties = token_list_normalize(*ref.properties);
    parts.spine.push_back(std::move(entry));
  }
  if (package->spine_toc) {
    auto it = ids.find(*package->spine_toc);
    if (it != ids.end() && it->second.kind == ResourceKind::ncx) parts.toc = package->spine_toc;
  }
  if (package->page_progression_direction) {
    const std::string_view dir = trim_unicode_space(*package->page_progression_direction);
    if (dir == "ltr" || dir == "rtl") parts.page_progression_direction = std::string(dir);
  }
  const std::unordered_set<std::string> spine_set(book.spine_paths.begin(), book.spine_paths.end());
  parts.guide = guide_references_keep(
      package->guide, &book,
      [](const void* context, std::string_view path) -> std::optional<ResourceKind> {
        const auto& resources = static_cast<const ReaderBook*>(context)->resources;
        auto it = resources.find(std::string(path));
        if (it == resources.end()) return std::nullopt;
        return it->second.kind;
      },
      spine_set, *package_path);
  book.package_xml = package_document_write(parts);
  book.container_xml = container_document_write(*package_path);
  return book;
}

ReaderResult<ReaderBook> fb2_book_open(std::string_view bytes, const BookLimits& limits) {
  const fb2::Fb2Limits converter{268435456, 536870912, 100, 1000, 128, 4000000, 33554432};
  auto epub = fb2_convert_to_epub(bytes, converter, "2000-01-01T00:00:00Z");
  if (!epub) return Fail(fb2_error(epub.error().kind));
  auto archive = reader::archive_from_bytes(std::move(*epub), limits);
  if (!archive) return Fail(archive.error());
  return epub_book_assemble(std::move(*archive), true, limits);
}

ReaderResult<ReaderBook> reader_book_open(const std::string& path, const BookLimits& limits) {
  auto file = reader::archive_file_open(path, limits.max_file_bytes);
  if (!file) return Fail(file.error());
  auto head = file_read_range(file->fd, file->size, 0, 4);
  if (!head) return Fail(head.error());
  const bool zip =
      head->size() == 4 && std::string_view(reinterpret_cast<const char*>(head->data()), 4) == "PK\x03\x04";
  std::optional<reader::BookArchive> archive;
  bool file_backed = false;
  std::vector<std::uint8_t> whole;
  const std::uint64_t size = file->size;
  if (zip) {
    auto opened = reader::archive_index_open(std::move(*file), limits);
    if (!opened) return Fail(opened.error());
    archive = std::move(*opened);
    file_backed = true;
  } else {
    if (size > kFb2MaxBytes) return Fail(ReaderError::too_large);
    auto all = file_read_range(file->fd, size, 0, size);
    if (!all) return Fail(all.error());
    if (all->size() > limits.max_file_bytes) return Fail(ReaderError::too_large);
    whole = std::move(*all);
    const std::string_view bytes(reinterpret_cast<const char*>(whole.data()), whole.size());
    if (bytes.starts_with("PK\x03\x04")) {
      auto opened = reader::archive_from_bytes(whole, limits);
      if (!opened) return Fail(opened.error());
      archive = std::move(*opened);
    } else {
      if (fictionbook_marker(bytes) || fb2_named(path)) return fb2_book_open(bytes, limits);
      return Fail(ReaderError::unsupported);
    }
  }
  if (archive->entry_index("META-INF/container.xml")) return epub_book_assemble(std::move(*archive), false, limits);
  if (reader::archive_has_fb2_entry(*archive)) {
    if (file_backed) {
      if (size > kFb2MaxBytes) return Fail(ReaderError::too_large);
      auto again = reader::archive_file_open(path, limits.max_file_bytes);
      if (!again) return Fail(ReaderError::io);
      auto all = file_read_range(again->fd, again->size, 0, again->size);
      if (!all) return Fail(ReaderError::io);
      whole = std::move(*all);
    }
    return fb2_book_open(std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()), limits);
  }
  return Fail(ReaderError::unsupported);
}

}  // namespace tarno::bookserve

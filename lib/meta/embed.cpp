// The EPUB write-back, a pure transformation of bytes:
//   1. the input and every read are bounded before they happen;
//   2. protection (DRM markers, encrypted entries, unsafe names, encryption
//      other than font obfuscation) is refused before any content is read;
//   3. the package document is rewritten as text and must parse and read as a
//      package afterwards;
//   4. old entries are copied raw in their order; only the package, the cover
//      image, the cover page and "mimetype" are written anew;
//   5. the result must reopen with the package in it, or nothing is returned.
#include "meta/embed.h"

#include <unordered_set>

#include <fmt/format.h>

#include "meta/cbz_embed.h"
#include "meta/epub_rewrite.h"
#include "meta/fb2_embed.h"
#include "meta/text_clean.h"
#include "meta/tag_scan.h"
#include "meta/writeback_text.h"
#include "reader/epub_docs.h"
#include "reader/sniff.h"
#include "xml/xml.h"

namespace tarno::meta {

namespace {

constexpr std::uint64_t kDocumentCap = 16 * kMiB;
constexpr std::uint64_t kMimetypeCap = 1024;
constexpr std::string_view kEpubMimetype = "application/epub+zip";

// Each marks a book sold with rights management.
constexpr std::string_view kRightsEntries[] = {"META-INF/rights.xml", "META-INF/license.lcpl", "META-INF/sinf.xml"};

reader::ArchiveLimits embed_archive_limits() {
  reader::ArchiveLimits limits;
  limits.max_file_bytes = 2048 * kMiB;
  limits.max_entries = 10000;
  limits.max_entry_bytes = 128 * kMiB;
  limits.max_total_bytes = 4096 * kMiB;
  limits.max_ratio = 100;
  limits.ratio_floor_bytes = kMiB;
  limits.max_markup_bytes = 32 * kMiB;
  limits.max_path_bytes = 1024;
  limits.parse_limits = reader::ParseLimits{256, 2000000, 256, 500000, 160 * kMiB};
  return limits;
}

std::string_view as_text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

Bytes copy_of(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Step 2 of the file comment: the indices of the META-INF/encryption.xml entries.
EmbedResult<std::vector<std::uint64_t>> protection_scan(const EmbedZip& zip) {
  std::vector<std::uint64_t> encryption;
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return tl::unexpected(entry.error());
    if (entry->encrypted)
      return embed_fail(EmbedErrorKind::Protected, fmt::format("entry \"{}\" is encrypted", entry->name));
    const auto normal = archive_path_normalize(entry->name);
    if (!normal)
      return embed_fail(EmbedErrorKind::Protected, fmt::format("entry \"{}\" climbs out of the book", entry->name));
    for (std::string_view rights : kRightsEntries)
      if (ascii_iequal(*normal, rights))
        return embed_fail(EmbedErrorKind::Protected, fmt::format("the book carries \"{}\"", entry->name));
    if (ascii_iequal(*normal, "META-INF/encryption.xml")) encryption.push_back(i);
  }
  return encryption;
}

// Whether the book has obfuscated fonts; Protected for anything else.
EmbedResult<bool> encryption_examine(const EmbedZip& zip, const std::vector<std::uint64_t>& entries,
                                     ReadBudget& budget) {
  const auto refuse = [](std::string_view why) {
    return embed_fail(EmbedErrorKind::Protected, fmt::format("META-INF/encryption.xml: {}", why));
  };
  bool obfuscated = false;
  for (std::uint64_t index : entries) {
    auto bytes = zip.read(index, kDocumentCap, budget);
    if (!bytes) return refuse(bytes.error().message);
    auto text = xml_bytes_decode(as_text(*bytes));
    if (!text) return refuse("cannot be decoded");
    auto root = xml::xml_parse(*text);
    if (!root) return refuse(fmt::format("does not parse ({})", xml::xml_error_name(root.error())));
    if (root->name != "encryption")
      return refuse(fmt::format("expected root \"encryption\", found \"{}\"", root->name));
    for (const xml::XmlElement& child : root->children)
      if (child.name != "EncryptedData") return refuse(fmt::format("unexpected element \"{}\"", child.name));
    auto fonts = reader::epub_encryption_read(*text, embed_archive_limits());
    if (!fonts) return refuse("lists encryption other than font obfuscation");
    obfuscated = obfuscated || !fonts->empty();
  }
  return obfuscated;
}

EmbedResult<std::string> package_path_find(const EmbedZip& zip, ReadBudget& budget) {
  auto container = archive_entry_read_named(zip, "META-INF/container.xml", kDocumentCap, budget);
  if (!container) return tl::unexpected(container.error());
  if (!*container) return embed_fail(EmbedErrorKind::MissingPackage, "META-INF/container.xml is missing");
  auto path = reader::opf_path_find(as_text(**container), embed_archive_limits());
  if (!path) return embed_fail(EmbedErrorKind::MissingPackage, "the container names no usable package document");
  if (path->empty() || path->starts_with('/') || package_path_has_parent(*path))
    return embed_fail(EmbedErrorKind::MissingPackage, fmt::format("unusable package path \"{}\"", *path));
  return std::move(*path);
}

EmbedResult<std::string> package_text_read(const EmbedZip& zip, const std::string& path, ReadBudget& budget) {
  auto bytes = archive_entry_read_exact(zip, path, budget);
  if (!bytes) return tl::unexpected(bytes.error());
  if (!*bytes) return embed_fail(EmbedErrorKind::MissingPackage, fmt::format("package \"{}\" is missing", path));
  auto text = xml_bytes_decode(as_text(**bytes));
  if (!text) return text;
  if (!xml::xml_parse(*text))
    return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("package \"{}\" does not parse", path));
  return text;
}

struct CoverPlan {
  std::string media_type;
  std::string image_path;  // inside the archive
  bool page_due = false;
};

struct EpubPlan {
  std::string package_path;
  std::string folder;  // package folder with its '/', or empty
  std::string package_text;
  std::optional<CoverPlan> cover;
};

EmbedResult<void> package_rewrite(EpubPlan& plan, const book::BookMeta* meta, const EmbedCover* cover, bool obfuscated,
                                  bool cover_page) {
  if (meta) {
    auto text = opf_metadata_rewrite(plan.package_text, *meta, obfuscated);
    if (!text) return tl::unexpected(text.error());
    plan.package_text = std::move(*text);
  }
  if (cover) {
    CoverPlan c;
    c.media_type = embed_cover_media_type(*cover);
    const std::string href = cover_image_href(c.media_type);
    auto rewritten = opf_cover_rewrite(plan.package_text, href, c.media_type, cover_page);
    if (!rewritten) return tl::unexpected(rewritten.error());
    plan.package_text = std::move(rewritten->text);
    c.image_path = plan.folder + href;
    c.page_due = rewritten->cover_page_present;
    plan.cover = std::move(c);
  }
  if (plan.package_text.size() > kDocumentCap)
    return embed_fail(EmbedErrorKind::TooLarge, fmt::format("expected a package of at most {} bytes, made {}",
                                                            kDocumentCap, plan.package_text.size()));
  if (!xml::xml_parse(plan.package_text) ||
      !reader::opf_package_read(plan.package_text, plan.package_path, embed_archive_limits()))
    return embed_fail(EmbedErrorKind::InvalidDocument, "the rewritten package does not read back");
  return {};
}

// Whether an old entry gives way to one the write-back writes.
bool entry_replaced(const EpubPlan& plan, std::string_view normal) {
  if (ascii_iequal(normal, "mimetype") || normal == plan.package_path) return true;
  if (plan.cover && normal.starts_with(plan.folder + std::string(kCoverImageStem))) return true;
  return plan.cover && plan.cover->page_due && normal == plan.folder + std::string(kCoverPageHref);
}

EmbedResult<void> entries_copy(const EmbedZip& zip, const EpubPlan& plan, EmbedZipWriter& out) {
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return tl::unexpected(entry.error());
    const auto normal = archive_path_normalize(entry->name);
    if (!normal)
      return embed_fail(EmbedErrorKind::InvalidArchive,
                        fmt::format("entry \"{}\" climbs out of the book", entry->name));
    if (entry->encrypted)
      return embed_fail(EmbedErrorKind::Protected, fmt::format("entry \"{}\" is encrypted", entry->name));
    if (entry_is_folder(entry->name) || entry_replaced(plan, *normal)) continue;
    auto copied = out.add_raw(zip, i, entry->name);
    if (!copied) return embed_fail(EmbedErrorKind::IoFailure, copied.error().message);
  }
  return {};
}

EmbedResult<Bytes> archive_write(const EmbedZip& zip, const EpubPlan& plan, const EmbedCover* cover,
                                 std::optional<std::string_view> title, ReadBudget& budget) {
  auto mimetype = archive_entry_read_named(zip, "mimetype", kMimetypeCap, budget);
  if (!mimetype) return tl::unexpected(mimetype.error());
  EmbedZipWriter out;
  const auto io = [](const EmbedError& e) { return embed_fail(EmbedErrorKind::IoFailure, e.message); };
  if (auto started = out.start(); !started) return io(started.error());
  std::string mimetype_text = *mimetype ? std::string(as_text(**mimetype)) : std::string(kEpubMimetype);
  if (auto added = out.add_text("mimetype", std::move(mimetype_text), ZipMethod::stored); !added)
    return io(added.error());
  if (auto copied = entries_copy(zip, plan, out); !copied) return tl::unexpected(copied.error());
  if (auto added = out.add_text(plan.package_path, plan.package_text, ZipMethod::deflated); !added)
    return io(added.error());
  if (plan.cover) {
    if (auto added = out.add_bytes(plan.cover->image_path, cover->bytes, ZipMethod::stored); !added)
      return io(added.error());
    if (plan.cover->page_due) {
      const std::string href = cover_image_href(plan.cover->media_type);
      auto added =
          out.add_text(plan.folder + std::string(kCoverPageHref), cover_page_xhtml(title, href), ZipMethod::deflated);
      if (!added) return io(added.error());
    }
  }
  auto bytes = out.finish();
  if (!bytes) return io(bytes.error());
  return bytes;
}

EmbedResult<void> result_check(const Bytes& bytes, const std::string& package_path) {
  auto reopened = EmbedZip::open(bytes, UINT64_MAX);
  if (!reopened) return embed_fail(EmbedErrorKind::InvalidArchive, "the new archive does not reopen");
  for (std::uint64_t i = 0; i < reopened->size(); ++i) {
    auto entry = reopened->entry(i);
    if (entry && entry->name == package_path) return {};
  }
  return embed_fail(EmbedErrorKind::MissingPackage, "the new archive lacks its package document");
}

}  // namespace

std::string embed_cover_media_type(const EmbedCover& cover) {
  const std::string_view bytes(reinterpret_cast<const char*>(cover.bytes.data()), cover.bytes.size());
  if (const auto sniffed = reader::sniff_image_type(bytes)) return std::string(*sniffed);
  return cover.media_type;
}

EmbedResult<Bytes> epub_meta_embed(std::span<const std::uint8_t> bytes, const book::BookMeta* meta,
                                   const EmbedCover* cover, std::optional<std::string_view> title, bool cover_page) {
  if (bytes.size() > kEpubMaxInput)
    return embed_fail(EmbedErrorKind::TooLarge,
                      fmt::format("expected at most {} bytes, found {}", kEpubMaxInput, bytes.size()));
  auto zip = EmbedZip::open(bytes, kEpubMaxEntries);
  if (!zip) return tl::unexpected(zip.error());
  auto encryption = protection_scan(*zip);
  if (!encryption) return tl::unexpected(encryption.error());
  ReadBudget budget;
  auto obfuscated = encryption_examine(*zip, *encryption, budget);
  if (!obfuscated) return tl::unexpected(obfuscated.error());

  EpubPlan plan;
  auto path = package_path_find(*zip, budget);
  if (!path) return tl::unexpected(path.error());
  plan.package_path = std::move(*path);
  const std::size_t slash = plan.package_path.rfind('/');
  if (slash != std::string::npos) plan.folder = plan.package_path.substr(0, slash + 1);
  auto text = package_text_read(*zip, plan.package_path, budget);
  if (!text) return tl::unexpected(text.error());
  plan.package_text = std::move(*text);
  if (auto rewritten = package_rewrite(plan, meta, cover, *obfuscated, cover_page); !rewritten)
    return tl::unexpected(rewritten.error());

  auto out = archive_write(*zip, plan, cover, title, budget);
  if (!out) return out;
  if (auto checked = result_check(*out, plan.package_path); !checked) return tl::unexpected(checked.error());
  return out;
}

EmbedResult<Bytes> book_meta_embed(std::string_view format, std::span<const std::uint8_t> bytes,
                                   const book::BookMeta* meta, const EmbedCover* cover, bool cover_page) {
  const std::string word = ascii_lower(format);
  if (word == "fb2" || word == "fbz" || word == "fb2.zip") return fb2_meta_embed(bytes, meta, cover);
  if (word == "cbz") return meta ? cbz_meta_embed(bytes, *meta) : EmbedResult<Bytes>(copy_of(bytes));
  if (word == "epub" || word == "kepub") {
    if (!meta && !cover) return copy_of(bytes);
    const std::optional<std::string_view> title = meta ? std::optional<std::string_view>(meta->title) : std::nullopt;
    return epub_meta_embed(bytes, meta, cover, title, cover_page);
  }
  return embed_fail(EmbedErrorKind::Unsupported, fmt::format("no write-back for the format \"{}\"", format));
}

}  // namespace tarno::meta

// Invariants:
//   1. A worker never writes the database and never fails: every problem
//      with a source file is an item verdict.
//   2. A staged copy exists from the copy until its verdict is sent; every
//      failure after the copy removes it. Mapped and in-place files are
//      never removed here.
//   3. No lock is held while hashing, copying or reading metadata.
#include "import/import_intake.h"

#include <sys/stat.h>

#include <cerrno>

#include <unicode/unistr.h>

#include "base/utf8.h"
#include "image/encode.h"
#include "records/book_paths.h"
#include "store/fsutil.h"
#include "import/import_names.h"
#include "meta/cover_store.h"
#include "meta/extract.h"
#include "meta/image_decode.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

using base::sha256_hex;

// The store's file helpers report LibraryErrors; their kind tells full disk,
// and the system error number in the text tells a vanished file.
ImportItemCode library_io_item_code(const LibraryError& error) {
  if (error.kind == LibraryErrorKind::disk_full) return ImportItemCode::disk_full;
  if (error.detail.find("(os error 2)") != std::string::npos) return ImportItemCode::source_missing;
  return ImportItemCode::source_unreadable;
}

std::string format_key(meta::BookFormatFamily family, std::string_view name) {
  if (family == meta::BookFormatFamily::comic) return "cbz";
  if (auto key = file_format_extension(name)) return *key;
  switch (family) {
    case meta::BookFormatFamily::epub:
      return "epub";
    case meta::BookFormatFamily::fb2:
      return "fb2";
    case meta::BookFormatFamily::pdf:
      return "pdf";
    case meta::BookFormatFamily::mobi:
      return "mobi";
    default:
      return "txt";
  }
}

// The library-relative path of a file inside the library (not in its hidden
// folder), or none.
std::optional<std::string> in_place_path(const IntakeContext& context, const fs::path& path) {
  if (!context.library_root) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  fs::path relative;
  auto root = context.library_root->begin();
  auto it = canonical.begin();
  for (; root != context.library_root->end(); ++root, ++it)
    if (it == canonical.end() || *it != *root) return std::nullopt;
  std::string joined;
  bool first = true;
  for (; it != canonical.end(); ++it) {
    const std::string part = it->string();
    if (part.empty()) continue;
    if (!base::valid_utf8(part) || (first && part == ".tarnobooks")) return std::nullopt;
    joined += (first ? "" : "/") + part;
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<std::string> sidecar_source_of(const IntakeContext& context, const std::string& source) {
  if (context.sidecar_folder && file_directly_in_folder(*context.sidecar_folder, source)) return source;
  return std::nullopt;
}

// An RGBA picture as PNG bytes; none when libpng refuses it.
std::optional<std::string> png_encode(const meta::DecodedImage& image) {
  return ::tarno::image::png_encode_rgba(image.rgba.data(), image.width, image.height);
}

// The cover sidecar as kept bytes: JPEG, PNG and WebP as they are, any other
// decodable image re-encoded as PNG. None when unreadable or undecodable.
std::optional<SidecarCover> sidecar_cover_read(const IntakeContext& context, const fs::path& source) {
  auto path = cover_sidecar_path(source);
  if (!path) return std::nullopt;
  auto bytes = read_small_file(*path, kCoverSidecarLimit);
  if (!bytes) return std::nullopt;
  auto image = meta::image_decode_bounded(std::string_view(*bytes), meta::kCoverDecodeLimits);
  if (!image) return std::nullopt;
  SidecarCover cover;
  const std::string_view b = *bytes;
  if (b.substr(0, 3) == "\xFF\xD8\xFF") {
    cover = {"", std::move(*bytes), "image/jpeg", "jpg"};
  } else if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
    cover = {"", std::move(*bytes), "image/png", "png"};
  } else if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    cover = {"", std::move(*bytes), "image/webp", "webp"};
  } else {
    auto png = png_encode(*image);
    if (!png) return std::nullopt;
    cover = {"", std::move(*png), "image/png", "png"};
  }
  cover.key = sha256_hex(cover.bytes);
  if (context.cover_root) {
    meta::ExtractedCover stored{std::vector<std::uint8_t>(cover.bytes.begin(), cover.bytes.end()), cover.media_type};
    (void)meta::cover_image_save(*context.cover_root, cover.key, stored, *image);
  }
  return cover;
}

IntakeOutcome hash_then_maybe_known(const IntakeContext& context, const fs::path& path, bool with_source,
                                    std::string& sha_out) {
  auto digest = sha256_file(path);
  if (!digest) return IntakeFailed{library_io_item_code(digest.error())};
  sha_out = digest->sha256;
  if (context.known->has_hash(sha_out)) {
    return KnownContent{sha_out, with_source ? sidecar_source_of(context, path.string()) : std::nullopt};
  }
  return IntakeSkipped{ImportItemCode::internal};  // marker: not known, go on
}

bool is_marker(const IntakeOutcome& o) {
  const auto* s = std::get_if<IntakeSkipped>(&o);
  return s && s->code == ImportItemCode::internal;
}

}  // namespace

void ResultChannel::send(ImportItemResult result) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(result));
  }
  ready_.notify_one();
}

void ResultChannel::sender_done() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  ready_.notify_all();
}

ResultChannel::Wait ResultChannel::receive(std::chrono::milliseconds timeout, ImportItemResult& out) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::result;
  }
  return senders_ == 0 ? Wait::disconnected : Wait::timeout;
}

ImportItemCode io_error_item_code(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return ImportItemCode::source_missing;
  if (error == std::errc::no_space_on_device) return ImportItemCode::disk_full;
  return ImportItemCode::source_unreadable;
}

bool file_directly_in_folder(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec || !path.has_parent_path()) return false;
  fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec || !fs::is_directory(parent, ec)) return false;
  fs::path wanted = fs::canonical(folder, ec);
  return !ec && parent == wanted;
}

void staged_copy_remove(const IntakeFile& file) {
  if (!file.staged || file.keep) return;
  std::error_code ec;
  fs::remove(*file.staged, ec);
}

IntakeOutcome intake_meta_read(const IntakeContext& context, IntakeFile file, const fs::path& read_path,
                               std::string_view file_name, const fs::path& source_path) {
  ImportExtract extract;
  try {
    extract = import_meta_extract(read_path, file_name, source_path);
  } catch (...) {
    staged_copy_remove(file);
    return IntakeFailed{ImportItemCode::internal};
  }
  IntakeRecord record;
  const meta::ExtractedMeta& m = extract.meta;
  if (m.failure == meta::ExtractFailure::unsupported || m.failure == meta::ExtractFailure::suspicious_archive) {
    staged_copy_remove(file);
    return IntakeFailed{m.failure == meta::ExtractFailure::unsupported ? ImportItemCode::unsupported_format
                                                                       : ImportItemCode::suspicious_archive};
  }
  if (m.failure == meta::ExtractFailure::unreadable) record.warning = ImportItemCode::metadata_unreadable;
  if (m.failure == meta::ExtractFailure::too_large) record.warning = ImportItemCode::metadata_too_large;
  if (!m.failure && m.is_protected) record.warning = ImportItemCode::drm;
  record.drm = m.is_protected;
  record.has_cover = m.cover.has_value();
  if (meta::book_format_of_path(file_name) == meta::BookFormatFamily::pdf) record.pdf_reflowable = m.text_pdf;
  record.comic_rtl = extract.comic_rtl;
  record.comic_pages = extract.comic_pages;
  const bool sidecars =
      file.sidecars && context.sidecar_folder && file_directly_in_folder(*context.sidecar_folder, source_path);
  if (m.cover && context.cover_root) {
    // A cover found inside the book is cached under the book file's SHA-256:
    // that is the key the cover lookup asks for and the cache sweep keeps.
    (void)meta::cover_store(*context.cover_root, file.sha256, *m.cover);
  } else if (!m.cover && sidecars) {
    record.sidecar_cover = sidecar_cover_read(context, source_path);
  }
  ImportBookMeta book = to_book_meta(m, file_name);
  if (extract.comic) book.meta.kind = BookKind::comic;
  if (sidecars) {
    record.addon = import_hint_apply(source_path, m, book.meta, book.provenance);
    record.sidecar_source = source_path.string();
  }
  record.meta = std::move(book.meta);
  record.provenance = std::move(book.provenance);
  record.durable = context.durable_copies;
  record.file = std::move(file);
  return record;
}

IntakeOutcome import_intake_item(const IntakeContext& context, const std::string& item_path) {
  auto mapped = context.path_map.find(item_path);
  const bool is_mapped = mapped != context.path_map.end();
  if (!is_mapped && (item_path.empty() || item_path[0] != '/')) return IntakeFailed{ImportItemCode::source_missing};
  const fs::path read_path = is_mapped ? mapped->second : fs::path(item_path);
  const std::string name = read_path.filename().string();
  auto family = meta::book_format_of_path(name);
  if (!family) return IntakeSkipped{ImportItemCode::unsupported_format};
  struct stat st {};
  if (::stat(read_path.c_str(), &st) != 0) return IntakeFailed{io_error_item_code({errno, std::generic_category()})};
  if (!S_ISREG(st.st_mode)) return IntakeFailed{ImportItemCode::source_unreadable};
  if (st.st_size == 0) return IntakeFailed{ImportItemCode::empty_file};
  if (st.st_size > kMaxImportSize) return IntakeFailed{ImportItemCode::too_large};
  IntakeFile file;
  file.format = format_key(*family, name);
  file.source_path = item_path;
  file.size = st.st_size;
  if (is_mapped) {
    IntakeOutcome known = hash_then_maybe_known(context, read_path, false, file.sha256);
    if (!is_marker(known)) return known;
    file.staged = read_path;
    file.keep = true;
    return intake_meta_read(context, std::move(file), read_path, name, item_path);
  }
  if (auto in_place = in_place_path(context, read_path)) {
    IntakeOutcome known = hash_then_maybe_known(context, read_path, false, file.sha256);
    if (!is_marker(known)) return known;
    file.library_path = std::move(in_place);
    return intake_meta_read(context, std::move(file), read_path, name, item_path);
  }
  if (context.known->has_size(file.size)) {
    std::string ignored;
    IntakeOutcome known = hash_then_maybe_known(context, read_path, true, ignored);
    if (!is_marker(known)) return known;
  }
  std::error_code ec;
  fs::create_directories(context.staging_folder, ec);
  if (ec) return IntakeFailed{io_error_item_code(ec)};
  const fs::path staged = context.staging_folder / partial_temp_name();
  // Not flushed here: the group that records the copy flushes the library's
  // file system once before its commit (durable_copies), instead of once per file.
  auto copy = file_clone_hashed(read_path, staged, false);
  if (!copy) {
    fs::remove(staged, ec);
    return IntakeFailed{library_io_item_code(copy.error())};
  }
  if (context.known->has_hash(copy->sha256)) {
    fs::remove(staged, ec);
    return KnownContent{copy->sha256, sidecar_source_of(context, item_path)};
  }
  file.sha256 = copy->sha256;
  file.size = static_cast<std::int64_t>(copy->size);
  file.staged = staged;
  file.sidecars = true;
  return intake_meta_read(context, std::move(file), staged, name, item_path);
}

void import_intake_worker(const IntakeContext& context, IntakeBatch& batch, JobControl& control,
                          ResultChannel& channel) {
  while (job_control_wait(control)) {
    std::pair<std::int64_t, std::string> item;
    {
      std::lock_guard lock(batch.mutex);
      if (batch.next >= batch.items.size()) break;
      item = batch.items[batch.next++];
    }
    IntakeOutcome outcome = IntakeFailed{ImportItemCode::internal};
    try {
      outcome = import_intake_item(context, item.second);
    } catch (...) {
      // An unexpected failure inside the intake is the item's verdict.
    }
    channel.send(ImportItemResult{item.first, std::move(outcome)});
  }
  channel.sender_done();
}

}  // namespace tarno::import

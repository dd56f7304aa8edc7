#include "edit/cover_files.h"

#include <array>
#include <system_error>

#include <sys/stat.h>

#include "store/fsutil.h"
#include "meta/image_decode.h"

namespace tarno::edit {
using namespace ::tarno::store;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

struct CoverKind {
  std::string_view media_type;
  std::string_view extension;
};

// Lookup order of an existing file; also the extension of each media type.
constexpr std::array<CoverKind, 3> kCoverKinds{{
    {"image/jpeg", "jpg"},
    {"image/png", "png"},
    {"image/webp", "webp"},
}};

// The media type the bytes begin with; empty when none matches.
std::string_view sniff_cover(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

using base::sha256_hex;

std::string_view extension_of(std::string_view media_type) {
  for (const CoverKind& kind : kCoverKinds) {
    if (kind.media_type == media_type) return kind.extension;
  }
  return "jpg";
}

// Pictures from outside are decoded within the cover limits before they are
// kept, so that no stored cover can exhaust memory when it is shown later.
Result<void> check_decodes(std::string_view bytes) {
  auto image = meta::image_decode_bounded(bytes, meta::kCoverDecodeLimits);
  if (image) return {};
  return fail(LibraryError::cover_problem(image.error() == meta::CoverError::TooLarge ? CoverProblem::too_many_pixels
                                                                                      : CoverProblem::damaged));
}

}  // namespace

std::string_view cover_media_type(std::string_view bytes) { return sniff_cover(bytes); }

bool is_cover_key(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path covers_folder(const std::filesystem::path& root) { return root / ".tarnobooks" / "covers"; }

std::optional<CoverFile> find_cover_file(const std::filesystem::path& root, std::string_view key) {
  if (!is_cover_key(key)) return std::nullopt;
  const auto shard = covers_folder(root) / std::string(key.substr(0, 2));
  for (const CoverKind& kind : kCoverKinds) {
    auto path = shard / (std::string(key) + "." + std::string(kind.extension));
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return CoverFile{std::move(path), std::string(kind.media_type)};
  }
  return std::nullopt;
}

Result<CoverWrite> book_cover_file_write(const Library& library, std::string_view bytes, std::string_view media_type) {
  const std::string_view sniffed = sniff_cover(bytes);
  if (sniffed.empty() || sniffed != media_type) return fail(LibraryError::cover_problem(CoverProblem::unsupported));
  if (auto decoded = check_decodes(bytes); !decoded) return fail(decoded.error());

  CoverWrite result{sha256_hex(bytes), std::nullopt};
  if (find_cover_file(library.root, result.key)) return result;

  const auto shard = covers_folder(library.root) / result.key.substr(0, 2);
  std::error_code ec;
  std::filesystem::create_directories(shard, ec);  // 0777 before the creation mask
  if (ec) return fail(library_error_from_io(ec));

  auto target = shard / (result.key + "." + std::string(extension_of(media_type)));
  if (auto written = atomic_write_file(target, bytes); !written) return fail(written.error());
  result.written = std::move(target);
  return result;
}

}  // namespace tarno::edit

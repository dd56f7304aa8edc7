// The library's own cover image files: pictures named by the SHA-256 of
// their bytes under .tarnobooks/covers/<first two digits>/<key>.<ext>, written
// durably before any book row names them, and found again by key.
//   auto written = book_cover_file_write(library, bytes, "image/jpeg");
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/library.h"

namespace tarno::edit {

using store::Library;
using store::Result;

struct CoverWrite {
  std::string key;                               // 64 lower-case hex digits
  std::optional<std::filesystem::path> written;  // absent when the file was already there
};

struct CoverFile {
  std::filesystem::path path;
  std::string media_type;
};

// True for exactly 64 characters of 0-9 and a-f.
[[nodiscard]] bool is_cover_key(std::string_view text);

// "image/jpeg", "image/png" or "image/webp" by the signature the bytes begin
// with; empty for anything else (GIF, TIFF, text, fewer than 3 bytes).
[[nodiscard]] std::string_view cover_media_type(std::string_view bytes);

// The folder `covers` of the library's hidden folder.
[[nodiscard]] std::filesystem::path covers_folder(const std::filesystem::path& root);

// The first of "<key>.jpg", "<key>.png", "<key>.webp" that is a regular file,
// with the media type of its extension; none for a malformed key. Never fails.
[[nodiscard]] std::optional<CoverFile> find_cover_file(const std::filesystem::path& root, std::string_view key);

// Stores a JPEG, PNG or WebP picture whose signature matches `media_type`
// exactly and which decodes within the cover limits. No database access;
// call it before opening a transaction. Failures:
//   "library.cover_unsupported"    unknown signature or a mismatching type;
//   "library.cover_damaged"        the picture does not decode;
//   "library.cover_too_many_pixels" its sides or pixel count exceed the limits;
//   read_only / disk_full / io     from the file system (no file left behind).
[[nodiscard]] Result<CoverWrite> book_cover_file_write(const Library& library, std::string_view bytes,
                                                       std::string_view media_type);

}  // namespace tarno::edit

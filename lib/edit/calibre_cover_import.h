// Storing a cover taken over from a calibre library: the picture file is read
// whole (at most 20,000,000 bytes), keyed by the SHA-256 of its bytes, handed
// to the shared cover cache when there is one, and written into the
// library's own cover folder unless a file of that key is already there.
//
//   auto key = calibre_cover_import(library.root, cover_cache, book_folder / "cover.jpg");
//   if (!key) outcome = "cover_unreadable";
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarno::edit {

// The cover key, or nothing when anything fails: the source is not a regular
// file (links followed) of at most 20,000,000 bytes or cannot be read; with a
// cover cache, its signature is not JPEG, PNG or WebP or the cache refuses
// it; without one, it is no picture image_mime_of accepts; the library's
// cover file cannot be written (no partial file is left).
[[nodiscard]] std::optional<std::string> calibre_cover_import(const std::filesystem::path& root,
                                                              const std::optional<std::filesystem::path>& cover_cache,
                                                              const std::filesystem::path& source);

}  // namespace tarno::edit

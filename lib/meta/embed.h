// Writing edited metadata and covers back into book files, bytes in and bytes
// out: nothing here touches the file system, and a failure never yields
// partial output. EPUB and KEPUB get a rewritten package document (and a cover
// image and cover page); FB2 and CBZ are dispatched to their own write-backs.
//   auto out = book_meta_embed("epub", bytes, &meta, nullptr, /*cover_page=*/false);
//   if (!out) log(embed_error_code(out.error().kind));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "book/book_meta.h"
#include "meta/embed_error.h"
#include "meta/embed_zip.h"

namespace tarno::meta {

inline constexpr std::uint64_t kEpubMaxInput = 100 * kMiB;
inline constexpr std::uint64_t kEpubMaxEntries = 8192;

// Dispatches on the stored format word (ASCII case ignored): "fb2", "fbz",
// "fb2.zip" to the FB2 write-back, "cbz" to the comic write-back (metadata
// only), "epub" and "kepub" to epub_meta_embed. With nothing to write the
// bytes come back unchanged. Unsupported for any other word.
[[nodiscard]] EmbedResult<Bytes> book_meta_embed(std::string_view format, std::span<const std::uint8_t> bytes,
                                                 const book::BookMeta* meta, const EmbedCover* cover, bool cover_page);

// The EPUB rebuilt around a rewritten package document: "mimetype" first, the
// old entries raw in their order, then the package, the cover image and the
// cover page. Protected books are refused before any content is read.
// `title` names the cover page only. Errors: every EmbedErrorKind but StorageFull.
[[nodiscard]] EmbedResult<Bytes> epub_meta_embed(std::span<const std::uint8_t> bytes, const book::BookMeta* meta,
                                                 const EmbedCover* cover, std::optional<std::string_view> title,
                                                 bool cover_page);

// The media type a cover is written under: the sniffed type of its bytes when
// they are a known image, else the type the caller named.
[[nodiscard]] std::string embed_cover_media_type(const EmbedCover& cover);

}  // namespace tarno::meta

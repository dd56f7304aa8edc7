// Writing edited metadata and a new cover into FictionBook books, plain or
// zipped. The description's title-info and publish-info, the cover binary
// and the XML declaration change as text; everything else keeps its bytes.
// The book must load cleanly before and after, and always comes out UTF-8.
//   auto out = fb2_meta_embed(bytes, &meta, &cover);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "book/book_meta.h"
#include "meta/embed_error.h"
#include "meta/embed_zip.h"

namespace tarno::meta {

inline constexpr std::uint64_t kFb2MaxInput = 100 * kMiB;

// The new book bytes; a ZIP keeps its entry order with the document rewritten
// in place. Errors: TooLarge, InvalidArchive, InvalidDocument, Protected, IoFailure.
[[nodiscard]] EmbedResult<Bytes> fb2_meta_embed(std::span<const std::uint8_t> bytes, const book::BookMeta* meta,
                                                const EmbedCover* cover);

// One FB2 document rewritten, as UTF-8 text. InvalidDocument when its
// encoding is uncertain, it does not load cleanly, or it lacks the title-info
// (or, for a cover, the parts the cover needs).
[[nodiscard]] EmbedResult<std::string> fb2_description_rewrite(std::string_view bytes, const book::BookMeta* meta,
                                                               const EmbedCover* cover);

// Passes when the bytes (a document or a ZIP holding one) load without
// replaced bytes, repaired tags or skipped markup errors; else InvalidDocument.
[[nodiscard]] EmbedResult<void> fb2_rewrite_check(std::string_view bytes);

}  // namespace tarno::meta

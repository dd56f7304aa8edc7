// FictionBook to EPUB in memory, for reading only: the repaired FB2 tree
// becomes one XHTML chapter per top-level section (notes in a chapter of
// their own), its images become image entries, and a package document lists
// them in order. The reader then opens the result like any EPUB and
// sanitises every document again when it serves it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fb2/fb2.h"

namespace tarno::bookserve {

// The bytes of a complete EPUB archive, or the FB2 reader's error kind
// (Write when the archive cannot be assembled).
[[nodiscard]] fb2::Fb2Result<std::vector<std::uint8_t>> fb2_convert_to_epub(std::string_view bytes,
                                                                            const fb2::Fb2Limits& limits,
                                                                            std::string_view modified);

}  // namespace tarno::bookserve

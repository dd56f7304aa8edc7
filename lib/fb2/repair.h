// The entry of FB2 reading: size check, unpacking the book entry of a ZIP
// archive under its limits, decoding, a lexical repair pass that makes
// markup-looking text, stray ampersands, comments and forbidden characters
// safe for the tokenizer, and the tree build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fb2/fb2.h"

namespace tarno::fb2 {

// Bytes of a plain or zipped FB2 to the root of its repaired element tree.
// Errors: TooLarge, NotFb2, ArchiveInvalid, ArchiveSuspicious and those of
// fb2_tree_build.
[[nodiscard]] Fb2Result<Fb2Element> fb2_repair(std::string_view bytes, const Fb2Limits& limits, bool metadata_only,
                                               std::vector<Fb2Warning>& warnings);

// Whether a ZIP entry name is a book: ends in ".fb2" (any case), no
// "__macosx" component, last component not starting with "._".
[[nodiscard]] bool fb2_is_book_entry(std::string_view name);

struct TagAt {
  std::string name;  // lower-cased local name
  bool closing = false;
  std::string_view rest;
};
// Reads the tag name after a '<'.
[[nodiscard]] std::optional<TagAt> fb2_tag_at(std::string_view s);

// Removes characters XML 1.0 does not allow; sets `changed` when it did.
[[nodiscard]] std::string fb2_strip_invalid_chars(std::string_view text, bool& changed);

// The lexical pass alone (also used by tests); sets `changed`.
[[nodiscard]] std::string fb2_repair_text(std::string_view decoded, bool& changed);

}  // namespace tarno::fb2

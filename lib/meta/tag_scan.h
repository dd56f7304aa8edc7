// A small, lenient scanner for editing markup documents as text: finds start
// and end tags by local name (any prefix, ASCII case ignored), reads one raw
// attribute value, measures an element and steps over comments, CDATA,
// processing instructions and declarations. It never builds a tree, never
// unescapes and never fails: what it cannot read is "not found".
// Every returned offset points at '<' or just after '>', so slicing is safe.
//   auto meta = tag_find_start(opf, "metadata");   // {offset, "opf:"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"

namespace tarno::meta {

// Tab, line feed, form feed, carriage return or space.
[[nodiscard]] bool markup_space(char c);
[[nodiscard]] std::string_view markup_trim(std::string_view text);
using base::ascii_iequal;

// REQUIRES: text[lt] == '<'. Just after the comment, CDATA section, processing
// instruction or declaration starting at `lt` (the text's end when it is not
// terminated); nothing when an ordinary tag starts there.
[[nodiscard]] std::optional<std::size_t> markup_skip_special(std::string_view text, std::size_t lt);

// REQUIRES: text[lt] == '<'. Just after the tag's closing '>' (quote-aware);
// nothing when the tag never closes.
[[nodiscard]] std::optional<std::size_t> tag_close(std::string_view text, std::size_t lt);

struct TagStart {
  std::size_t offset = 0;  // the '<'
  std::string prefix;      // "dc:" or empty
  bool operator==(const TagStart&) const = default;
};

// The first start tag whose name, or whose part after the first ':', equals `name`.
[[nodiscard]] std::optional<TagStart> tag_find_start(std::string_view text, std::string_view name);

// The '<' of the first end tag matching `name` the same way.
[[nodiscard]] std::optional<std::size_t> tag_find_end(std::string_view text, std::string_view name);

// The raw quoted value of attribute `name` (ASCII case ignored) in one start
// tag, from '<' through '>'; unquoted values never match.
[[nodiscard]] std::optional<std::string_view> tag_attr_value(std::string_view tag, std::string_view name);

// The tag's name after its last ':', case kept; nothing for end tags,
// comments, processing instructions and empty names.
[[nodiscard]] std::optional<std::string_view> tag_local_name(std::string_view tag);

// REQUIRES: text starts with an element's start tag of `start_len` bytes.
// (element text through its matching end tag, the rest); the start tag alone
// when it is self-closing or the element never closes.
[[nodiscard]] std::pair<std::string_view, std::string_view> element_extent(std::string_view text, std::size_t start_len,
                                                                           std::string_view local_name);

}  // namespace tarno::meta

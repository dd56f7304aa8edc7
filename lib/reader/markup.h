// Lenient markup reading for book documents of uneven quality: encoding
// detection (byte-order mark, then an in-document declaration, else UTF-8) and a
// forgiving parse into a small element tree, bounded by ParseLimits. Broken
// markup is repaired or skipped, never reported; only limits and "no element at
// all" fail.
//   auto tree = parse_markup_tree(decode_markup_bytes(bytes), ParseLimits{}, false);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "reader/error.h"

namespace tarno::reader {

struct ParseLimits {
  std::uint64_t max_depth = 256;               // the document element is at depth 1
  std::uint64_t max_elements = 2000000;        // start and self-closing tags
  std::uint64_t max_element_attributes = 256;  // attributes written on one tag
  std::uint64_t max_attributes = 500000;       // attributes stored in the tree
  std::uint64_t max_tree_bytes = 167772160;    // tree size budget
};

// Optional attribute filter: asked with the ASCII-lowercased local part of
// each attribute name ("xmlns" declarations always pass); no drops the
// attribute, which still counts toward max_element_attributes.
using AttributeFilter = bool (*)(std::string_view lower_local_name);

struct ParseOptions {
  ParseLimits limits{};
  AttributeFilter attribute_filter = nullptr;
};

struct MarkupElement;
// A text node (never empty) or an element.
using MarkupNode = std::variant<std::string, MarkupElement>;

struct MarkupElement {
  std::string name;                                             // qualified name exactly as written ("dc:title")
  std::vector<std::pair<std::string, std::string>> attributes;  // names unique, document order
  std::vector<MarkupNode> children;
};

// Bytes to text: EF BB BF / FF FE / FE FF decide; else "encoding=" or
// "charset=" in the first 1,024 bytes (WHATWG labels); else UTF-8. Malformed
// input becomes U+FFFD. Never fails.
[[nodiscard]] std::string decode_markup_bytes(std::string_view bytes);

// The same text without a copy where none is needed: a view of `bytes`
// itself (past a UTF-8 byte order mark) when they are well-formed UTF-8
// needing no conversion, else of `storage`, which receives the decoded text.
// The view lives as long as both `bytes` and `storage`.
[[nodiscard]] std::string_view decode_markup_view(std::string_view bytes, std::string& storage);

// Parses leniently and returns the first top-level element. `html_mode`: end
// tags match case-insensitively, void elements take no children, <body> closes
// an open <head>. too_large: a limit passed; corrupt: no element at all.
[[nodiscard]] tl::expected<MarkupElement, ReaderError> parse_markup_tree(std::string_view text,
                                                                         const ParseLimits& limits, bool html_mode);
[[nodiscard]] tl::expected<MarkupElement, ReaderError> parse_markup_tree(std::string_view text,
                                                                         const ParseOptions& options, bool html_mode);

// The part of a name after its last ':' (the whole name without one).
[[nodiscard]] std::string_view markup_local_name(std::string_view name);

// The first attribute named exactly `name`, or nothing.
[[nodiscard]] std::optional<std::string_view> element_attr(const MarkupElement& element, std::string_view name);

// Appends the text of every text node below `node`, depth first.
void collect_element_text(const MarkupElement& element, std::string& out);
[[nodiscard]] std::string element_text(const MarkupElement& element);

// Every element at or below `element` (itself first) whose local name is
// `local`, in document order.
void xml_collect_by_local_name(const MarkupElement& element, std::string_view local,
                               std::vector<const MarkupElement*>& out);
[[nodiscard]] std::vector<const MarkupElement*> xml_collect_by_local_name(const MarkupElement& element,
                                                                          std::string_view local);

// Replaces every malformed UTF-8 sequence by U+FFFD.
[[nodiscard]] std::string utf8_sanitize(std::string_view bytes);

}  // namespace tarno::reader

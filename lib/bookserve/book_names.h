// How the book service names and writes the parts of an EPUB: manifest item
// classification (kind and served media type), token lists and ids, hrefs
// relative to the package document, percent encoding, markup escapes, and
// namespace scopes for the writers that walk a lenient markup tree.
//   auto c = manifest_item_classify("image/x-icon", "a.png");  // image, "image/png"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarno::bookserve {

enum class ResourceKind : unsigned char { document, svg, stylesheet, image, font, ncx, container, package };

struct Classified {
  ResourceKind kind;
  std::string media_type;  // images and fonts only
};

// Kind and media type of a manifest item, or nothing (not served).
[[nodiscard]] std::optional<Classified> manifest_item_classify(std::string_view media_type, std::string_view path);
[[nodiscard]] std::optional<std::string_view> image_media_type_by_ext(std::string_view ext);
[[nodiscard]] std::optional<std::string_view> font_media_type_by_ext(std::string_view ext);

// Tokens of 1-64 letters, digits, '-', '.', ':', '_', at most 16, joined by
// single spaces; nothing when none is kept.
[[nodiscard]] std::optional<std::string> token_list_normalize(std::string_view value);
// 1-256 bytes, no Unicode white space or control character.
[[nodiscard]] bool is_id_token(std::string_view text);

// The href of `path` as the package document at `package_path` writes it;
// nothing when the path holds '#' or '?'.
[[nodiscard]] std::optional<std::string> package_relative_href(std::string_view package_path, std::string_view path);
// Unreserved and sub-delimiter bytes copied, '/' when `keep_slash`, the rest %XX.
void percent_encode_path(std::string_view bytes, bool keep_slash, std::string& out);

// &, <, > as references; attributes also " and tab/LF/CR as numeric
// references. Characters XML does not allow are dropped.
void escape_markup_text(std::string_view text, std::string& out);
void escape_markup_attribute(std::string_view text, std::string& out);
// ` name="value"`.
void write_markup_attribute(std::string& out, std::string_view name, std::string_view value);

// One scope per element being walked: its (prefix, namespace) declarations.
using NamespaceScope = std::vector<std::pair<std::string, std::string>>;
using ScopeStack = std::vector<NamespaceScope>;

void namespace_scope_push(ScopeStack& stack, const std::vector<std::pair<std::string, std::string>>& attributes);
// Elements take the default namespace; nothing when undeclared or empty.
[[nodiscard]] std::optional<std::string> element_namespace_uri(const ScopeStack& stack, std::string_view qname);
// Unprefixed attributes have no namespace; an empty declared URI is returned.
[[nodiscard]] std::optional<std::string> attribute_namespace_uri(const ScopeStack& stack, std::string_view qname);
// The text after the last ':'.
[[nodiscard]] std::string_view local_name(std::string_view qname);

}  // namespace tarno::bookserve

// The namespaces and element tables the reader's book service knows: the
// well-known namespace names, the namespace kinds the sanitiser tells apart,
// and per kind the elements dropped with their content and the ones written.
// Constant data, shared by the lenient parser's repair pass and the rewriter.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tarno::bookserve {

inline constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kMathMlNs = "http://www.w3.org/1998/Math/MathML";
inline constexpr std::string_view kOpsNs = "http://www.idpf.org/2007/ops";
inline constexpr std::string_view kOpfNs = "http://www.idpf.org/2007/opf";
inline constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kDcTermsNs = "http://purl.org/dc/terms/";
inline constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kNcxNs = "http://www.daisy.org/z3986/2005/ncx/";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

enum class NamespaceKind : unsigned char { xhtml, svg, mathml, ops, other };

// The kind of a namespace name (exact comparison); other for anything else.
[[nodiscard]] NamespaceKind namespace_kind_of(std::string_view uri);
// The namespace name of a kind; empty for other.
[[nodiscard]] std::string_view namespace_of_kind(NamespaceKind kind);

// Elements removed with their whole subtree, and elements written, per kind.
[[nodiscard]] std::span<const std::string_view> element_drop_list(NamespaceKind kind);
[[nodiscard]] std::span<const std::string_view> element_keep_list(NamespaceKind kind);
// Exact lookups (length first, then bytes).
[[nodiscard]] bool element_dropped(NamespaceKind kind, std::string_view local);
[[nodiscard]] bool element_kept(NamespaceKind kind, std::string_view local);

// The namespace of a well-known prefix ("dc", "epub", "svg", ...), or nothing.
[[nodiscard]] std::optional<std::string_view> builtin_prefix_namespace(std::string_view prefix);

}  // namespace tarno::bookserve

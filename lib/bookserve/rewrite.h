// The XHTML/SVG/MathML allow-list rewriter: a parsed book document is written
// back as XML keeping only listed elements and attributes. Scripting and
// embedding elements go with their content, unknown elements are unwrapped,
// every reference passes the in-book URL mapping and every style passes the
// CSS sanitiser. Also the document frames, the NCX writer and the attribute
// allow-list the parser uses while reading content documents.
//   std::string xhtml = content_document_write(root, /*svg=*/false, "OEBPS/ch1.xhtml");
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bookserve/book_names.h"
#include "bookserve/names.h"
#include "reader/markup.h"

namespace tarno::bookserve {

// The kind and local part of a qualified element name under `stack`.
struct NameKind {
  NamespaceKind kind;
  std::string_view local;
};
[[nodiscard]] NameKind markup_name_kind(const ScopeStack& stack, std::string_view qname, NamespaceKind default_kind);

// Whether an attribute (ASCII-lowercased local name) may stay in the parse tree.
[[nodiscard]] bool markup_name_allowed(std::string_view lower_name);

// One document being written.
struct MarkupWriter {
  // The last value one costly attribute treatment (style sheet, CSS value, a
  // reference of one kind) was given and what it answered. Books repeat the
  // same inline style or link on element after element; the treatments are
  // pure functions of the value and the base, so a repeat is answered here.
  struct Memo {
    bool filled = false;
    std::string value;
    std::optional<std::string> result;
  };

  ScopeStack scopes;
  std::string out;
  std::string base;            // in-book path of the document
  std::array<Memo, 6> memo{};  // style sheet, CSS value, then one per ReferenceKind
};

// Writes `element` and everything below it by the allow-lists.
void rewrite_markup_element(MarkupWriter& writer, const reader::MarkupElement& element, NamespaceKind default_kind,
                            std::optional<NamespaceKind> parent_kind, std::string_view extra);

// The whole served document: declaration, doctype for XHTML, the frame when
// the root is not html (svg), the rewritten root, a final line feed.
// `size_hint`, the size of the source text when known, sizes the output
// buffer up front (at least 4,096 bytes) so that it rarely grows.
[[nodiscard]] std::string content_document_write(const reader::MarkupElement& root, bool svg, std::string_view path,
                                                 std::size_t size_hint = 0);

// The NCX: listed elements and attributes only, "src" through the mapping.
void ncx_write(const reader::MarkupElement& element, std::string_view path, ScopeStack& stack, std::string& out,
               bool is_root);
[[nodiscard]] std::string ncx_document_write(const reader::MarkupElement& root, std::string_view path);

}  // namespace tarno::bookserve

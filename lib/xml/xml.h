// A strict, non-validating XML reader for untrusted documents: one UTF-8 text in,
// one tree of XmlElement out, every dimension bounded by XmlLimits. Document type
// declarations are refused, so only the built-in entities are known.
//   auto root = xml_parse(text, XmlLimits{});
//   if (!root) log(xml_error_name(root.error()));
// Also offers the HTML 4.01 named-character table and the stray-"&" repair used
// by the lenient repair passes of other readers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tarno::xml {

// One element. Attribute names: unprefixed as written, "xml:"-prefixed as
// written, any other prefix in Clark form "{namespace}local". The tree owns all
// its text; its depth is bounded by XmlLimits::max_depth.
struct XmlElement {
  std::string name;                       // local name
  std::shared_ptr<const std::string> ns;  // namespace name, shared per declaration; null: none
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  // character data after the start tag, up to the first child or end tag
  std::string tail;  // character data after this element's end tag (always empty on the root)
  std::vector<XmlElement> children;

  // The value of the attribute with exactly this (final) name, or null.
  [[nodiscard]] const std::string* attr(std::string_view attr_name) const;
};

struct XmlLimits {
  std::size_t max_depth = 32;        // elements open at once, the root included
  std::size_t max_elements = 20000;  // start tags in the document
  std::size_t max_attributes = 64;   // attributes in one tag, namespace declarations included
  std::size_t max_name_len = 256;    // bytes in one element or attribute name
};

enum class XmlError { dtd, malformed, too_deep, too_many, entity, character, namespace_ };

// "dtd", "malformed", "too_deep", "too_many", "entity", "character", "namespace".
[[nodiscard]] std::string_view xml_error_name(XmlError error);

// Parses one whole document. Text that is not valid UTF-8 is "character".
[[nodiscard]] tl::expected<XmlElement, XmlError> xml_parse(std::string_view text, const XmlLimits& limits = {});

struct AmpRepair {
  std::string replacement;  // text to append in place of the consumed bytes
  std::size_t consumed;     // bytes of the input it stands for; at least 1
};

// REQUIRES: text starts with "&". Makes one "&..." sequence acceptable to
// xml_parse: valid references stay, known HTML names become their character,
// invalid character references are dropped, anything else escapes the "&".
[[nodiscard]] AmpRepair xml_amp_repair(std::string_view text);

// The code point of an HTML 4.01 character entity name (case-sensitive), except
// quot, amp, lt and gt; nothing for an empty or unknown name.
[[nodiscard]] std::optional<char32_t> html_entity_lookup(std::string_view name);

// The XML namespace name that the prefix "xml" is always bound to.
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

}  // namespace tarno::xml

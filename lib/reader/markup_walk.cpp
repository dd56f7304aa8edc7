#include "reader/markup.h"

namespace tarno::reader {

std::string_view markup_local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> element_attr(const MarkupElement& element, std::string_view name) {
  for (const auto& [n, v] : element.attributes)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

// Depth is bounded by the parser's max_depth, so recursion is bounded too.
void collect_element_text(const MarkupElement& element, std::string& out) {
  for (const auto& child : element.children) {
    if (const auto* text = std::get_if<std::string>(&child))
      out.append(*text);
    else
      collect_element_text(std::get<MarkupElement>(child), out);
  }
}

std::string element_text(const MarkupElement& element) {
  std::string out;
  collect_element_text(element, out);
  return out;
}

void xml_collect_by_local_name(const MarkupElement& element, std::string_view local,
                               std::vector<const MarkupElement*>& out) {
  if (markup_local_name(element.name) == local) out.push_back(&element);
  for (const auto& child : element.children)
    if (const auto* e = std::get_if<MarkupElement>(&child)) xml_collect_by_local_name(*e, local, out);
}

std::vector<const MarkupElement*> xml_collect_by_local_name(const MarkupElement& element, std::string_view local) {
  std::vector<const MarkupElement*> out;
  xml_collect_by_local_name(element, local, out);
  return out;
}

}  // namespace tarno::reader

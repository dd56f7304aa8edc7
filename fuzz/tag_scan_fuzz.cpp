// Any text: the lenient tag scanner never reads out of bounds, every offset it
// returns is in range, and an element's extent and its rest give back the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "meta/tag_scan.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno::meta;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"metadata", "title", "a", "FictionBook"}) {
    if (const auto start = tag_find_start(text, name)) {
      check(start->offset < text.size() && text[start->offset] == '<');
      if (const auto close = tag_close(text, start->offset)) {
        const std::string_view tag = text.substr(start->offset, *close - start->offset);
        (void)tag_attr_value(tag, "id");
        (void)tag_local_name(tag);
        const auto [element, rest] = element_extent(text.substr(start->offset), tag.size(), name);
        check(element.size() + rest.size() == text.size() - start->offset);
      }
    }
    if (const auto end = tag_find_end(text, name)) check(*end < text.size() && text[*end] == '<');
  }
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '<') {
      if (const auto after = markup_skip_special(text, i)) check(*after > i && *after <= text.size());
    }
  (void)tag_attr_value(text, "href");
  return 0;
}

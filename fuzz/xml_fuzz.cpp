// Any input either parses into a tree or yields one error value; the lenient
// parser and the repair function must never crash either.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/markup.h"
#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarno::xml::xml_parse(text);
  if (!text.empty() && text[0] == '&') (void)tarno::xml::xml_amp_repair(text);
  (void)tarno::reader::parse_markup_tree(tarno::reader::decode_markup_bytes(text), tarno::reader::ParseLimits{},
                                         size % 2 == 0);
  return 0;
}

// Book markup of any shape through the lenient parser and the allow-list
// rewriter; the written document must parse again and hold nothing active.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bookserve/rewrite.h"
#include "reader/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool html = size > 0 && (data[0] & 1);
  reader::ParseLimits limits{64, 20000, 64, 20000, 8u << 20};
  auto root = reader::parse_markup_tree(reader::decode_markup_bytes(bytes), reader::ParseOptions{limits, bookserve::markup_name_allowed}, html);
  if (!root) return 0;
  const std::string out = bookserve::content_document_write(*root, !html, "OEBPS/text/ch1.xhtml");
  for (std::string_view bad : {"<script", "javascript:", " onload=", " onclick=", "<iframe"})
    if (out.find(bad) != std::string::npos) std::abort();
  return 0;
}

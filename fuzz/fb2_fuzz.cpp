// Feeds arbitrary bytes (plain or zipped FictionBook) through the whole FB2
// reading: decoding, markup repair, tree building and the document model, in
// both reading modes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fb2/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarno::fb2::Fb2Limits limits;
  limits.max_depth = 64;
  limits.max_nodes = 100'000;
  limits.max_binary_bytes = 1 << 20;
  for (const bool metadata_only : {true, false}) {
    auto loaded = tarno::fb2::fb2_book_load(bytes, limits, metadata_only);
    if (loaded) {
      (void)tarno::fb2::fb2_node_text(loaded->book.body);
    }
  }
  return 0;
}

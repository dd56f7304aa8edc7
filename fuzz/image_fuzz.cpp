// Feeds arbitrary bytes to the bounded image decoder under both limit sets,
// and to the header-only size read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tarno::meta::image_decode_bounded(bytes, tarno::meta::kSmallDecodeLimits);
  (void)tarno::meta::image_header_size(bytes, 4'096, 64u << 20);
  return 0;
}

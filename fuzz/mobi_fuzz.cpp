// MOBI/AZW3 header reading over arbitrary bytes: never reads outside them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "meta/mobi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tarno::meta::mobi_meta_read_source(size, [&](std::uint64_t off, std::size_t n, std::uint8_t* out) {
    if (off > size || n > size - off) return false;
    std::copy_n(data + off, n, out);
    return true;
  });
  return 0;
}

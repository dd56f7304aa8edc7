// Fast scans the markup reader runs over whole documents: the length of a
// leading pure-ASCII run (eight bytes at a time) and a UTF-8 check that skips
// such runs before falling back to the byte-wise rule; and the hint that lets
// the kernel back a large fresh buffer with huge pages. Internal to lib/reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/utf8.h"

namespace tarno::reader::detail {

// The number of leading bytes of `s` below 0x80.
[[nodiscard]] inline std::size_t ascii_prefix(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHigh) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// base::valid_utf8, quicker on text that is mostly ASCII.
[[nodiscard]] inline bool valid_utf8_fast(std::string_view s) {
  while (!s.empty()) {
    s.remove_prefix(ascii_prefix(s));
    if (s.empty()) return true;
    // The stretch of non-ASCII bytes is checked byte-wise. An ASCII byte is
    // never part of a sequence, so the stretch ends on a character boundary
    // in valid text, and a sequence cut short by it fails the check.
    std::size_t end = 0;
    while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
    if (!base::valid_utf8(s.substr(0, end))) return false;
    s.remove_prefix(end);
  }
  return true;
}

// Asks the kernel to back the whole 2 MiB pages inside a freshly reserved
// buffer with huge pages. Buffers of tens of MiB (a large chapter, its
// repaired copy) are new memory on every request, and taking them one 4 KiB
// page fault at a time cost more than all the parsing (about 130 ms for
// 32 MiB against 11 ms with huge pages, measured on the build machines).
// A hint only: where it is refused or unknown nothing changes.
inline void advise_huge_pages(const void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace tarno::reader::detail

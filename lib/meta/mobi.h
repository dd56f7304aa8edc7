// Reads MOBI and AZW3 headers (PalmDOC database, MOBI header, EXTH records)
// into an ExtractedMeta. Every offset and length from the file is checked in
// 64-bit arithmetic against what was actually read; no read leaves its buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "meta/meta.h"

namespace tarno::meta {

// Reads `n` bytes at `offset` into `out`; false unless all of them arrived.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, std::uint8_t* out)>;

[[nodiscard]] ExtractedMeta mobi_meta_read(const std::string& path);
// The same over any byte source of `size` bytes.
[[nodiscard]] ExtractedMeta mobi_meta_read_source(std::uint64_t size, const ReadAt& read_at);

}  // namespace tarno::meta

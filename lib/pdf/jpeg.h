// Baseline JPEG encoding of 8-bit RGB rasters into memory (JFIF, standard
// Huffman tables, full-resolution chroma, no EXIF or ICC segments).
// Used for first-page pictures and cover thumbnails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarno::pdf {

// Encodes `height` rows of `width` RGB pixels, `stride` bytes apart, at
// `quality` (1-100, IJG scaling). Nothing when the size is 0 or libjpeg fails.
[[nodiscard]] std::optional<std::string> jpeg_encode_rgb(const std::uint8_t* rgb, std::uint32_t width,
                                                         std::uint32_t height, std::size_t stride, int quality);

}  // namespace tarno::pdf

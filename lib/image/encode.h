// Encoding pictures held in memory: baseline JPEG of 8-bit RGB rasters (JFIF,
// standard Huffman tables, full-resolution chroma, no EXIF or ICC segments)
// and PNG of 8-bit RGBA rasters, over libjpeg and libpng.
//   auto jpeg = jpeg_encode_rgb(rgb.data(), w, h, w * 3, 85);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarno::image {

// Encodes `height` rows of `width` RGB pixels, `stride` bytes apart, at
// `quality` (1-100, IJG scaling). Nothing when the size is 0 or libjpeg fails.
[[nodiscard]] std::optional<std::string> jpeg_encode_rgb(const std::uint8_t* rgb, std::uint32_t width,
                                                         std::uint32_t height, std::size_t stride, int quality);

// Encodes `height` rows of `width` RGBA pixels, packed (4 * width bytes a
// row), with libpng's default filters and compression. Nothing when libpng
// refuses the picture (a side of 0, for one).
[[nodiscard]] std::optional<std::string> png_encode_rgba(const std::uint8_t* rgba, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace tarno::image

// Bounded image decoding for images from untrusted places: the format is
// detected from the bytes (JPEG, PNG, GIF, WebP), the header is read and
// checked against side, pixel and memory bounds before any pixel buffer is
// allocated, and "cannot be decoded" is told apart from "too big".
//   auto img = image_decode_bounded(bytes, kCoverDecodeLimits);
//   if (!img) log(cover_error_name(img.error()));
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tarno::meta {

struct ImageDecodeLimits {
  std::uint64_t max_pixels;  // largest width x height
  std::uint64_t max_alloc;   // most bytes the decoder may allocate
  std::uint32_t max_side;    // largest width and largest height
};

inline constexpr ImageDecodeLimits kCoverDecodeLimits{50'000'000, 536'870'912, 12'000};
inline constexpr ImageDecodeLimits kSmallDecodeLimits{16'000'000, 67'108'864, 4'096};

// The refusal of the decoder and of the cover store. Values are fixed.
enum class CoverError { Undecodable = 0, TooLarge = 1, Io = 2 };

// "Undecodable", "TooLarge", "Io".
[[nodiscard]] std::string_view cover_error_name(CoverError error);

// A decoded image: 8-bit RGBA, rows top to bottom, no padding.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes `bytes` within `limits`. Undecodable: no known format, a zero side,
// a decoding error; TooLarge: a side or the pixel count above the limits, or
// the decoder needing more than max_alloc.
[[nodiscard]] tl::expected<DecodedImage, CoverError> image_decode_bounded(std::string_view bytes,
                                                                          const ImageDecodeLimits& limits);
[[nodiscard]] tl::expected<DecodedImage, CoverError> image_decode_bounded(const std::vector<std::uint8_t>& bytes,
                                                                          const ImageDecodeLimits& limits);

// Reads only the header. Undecodable: unknown format or unreadable header;
// TooLarge: a side above `max_side` or a pixel buffer above `max_alloc`.
// The pixel count is not checked.
[[nodiscard]] tl::expected<ImageSize, CoverError> image_header_size(std::string_view bytes, std::uint32_t max_side,
                                                                    std::uint64_t max_alloc);

}  // namespace tarno::meta

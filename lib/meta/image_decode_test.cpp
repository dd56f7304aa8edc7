#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/image_decode.h"
#include "image/encode.h"

namespace tarno::meta {
namespace {

std::vector<std::uint8_t> solid_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                     std::uint8_t a = 255) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}

std::string png_of(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  const std::string body = type + data;
  out += body;
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return out;
}

// A PNG whose header claims `w` x `h` but holds almost no data.
std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string ihdr;
  for (const std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "\x78\x9C\x03\x00\x00\x00\x00\x01") +
         chunk("IEND", "");
}

std::string jpeg_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 90);
  return *image::jpeg_encode_rgb(rgb.data(), w, h, static_cast<std::size_t>(w) * 3, 90);
}

std::string webp_of(std::uint32_t w, std::uint32_t h) {
  const auto px = solid_rgba(w, h, 0, 200, 0);
  std::uint8_t* out = nullptr;
  const std::size_t n =
      WebPEncodeLosslessRGBA(px.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), &out);
  std::string bytes(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return bytes;
}

// 1 x 1, global palette red and black, black transparent; the pixel is red.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
    "\x21\xF9\x04\x01\x00\x00\x01\x00"
    "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
    43);

std::string gif_screen(std::uint32_t w, std::uint32_t h) {
  std::string g = kGif;
  g[6] = static_cast<char>(w & 0xFF);
  g[7] = static_cast<char>(w >> 8);
  g[8] = static_cast<char>(h & 0xFF);
  g[9] = static_cast<char>(h >> 8);
  return g;
}

TEST(ImageDecode, DecodesEachFormatToRgba) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t w, h;
    std::uint8_t r, g, b, a;
  };
  const std::vector<Case> cases = {
      {"png", png_of(3, 2, solid_rgba(3, 2, 10, 20, 30, 40)), 3, 2, 10, 20, 30, 40},
      {"jpeg", jpeg_of(16, 8), 16, 8, 90, 90, 90, 255},
      {"webp", webp_of(5, 4), 5, 4, 0, 200, 0, 255},
      {"gif", kGif, 1, 1, 255, 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = image_decode_bounded(c.bytes, kCoverDecodeLimits);
    ASSERT_TRUE(img) << cover_error_name(img.error());
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
    ASSERT_EQ(img->rgba.size(), std::size_t{c.w} * c.h * 4);
    EXPECT_NEAR(img->rgba[0], c.r, 2);
    EXPECT_NEAR(img->rgba[1], c.g, 2);
    EXPECT_NEAR(img->rgba[2], c.b, 2);
    EXPECT_EQ(img->rgba[3], c.a);
  }
}

TEST(ImageDecode, RefusesWithTheRightError) {
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  const std::string jpeg = jpeg_of(64, 64);
  const std::string png = png_of(20, 20, solid_rgba(20, 20, 1, 2, 3));
  const ImageDecodeLimits tight{5'000, 1ull << 30, 100};
  const ImageDecodeLimits little_memory{50'000'000, 1'000, 12'000};
  struct Case {
    const char* name;
    std::string bytes;
    ImageDecodeLimits limits;
    CoverError want;
  };
  const std::vector<Case> cases = {
      {"random bytes", noise, kCoverDecodeLimits, CoverError::Undecodable},
      {"empty", "", kCoverDecodeLimits, CoverError::Undecodable},
      {"png of 0 x 0", png_claiming(0, 0), kCoverDecodeLimits, CoverError::Undecodable},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), kCoverDecodeLimits, CoverError::Undecodable},
      {"truncated png", png.substr(0, png.size() - 20), kCoverDecodeLimits, CoverError::Undecodable},
      {"png header cut", png.substr(0, 20), kCoverDecodeLimits, CoverError::Undecodable},
      {"damaged webp", "RIFF\x10\x00\x00\x00WEBPVP8 junkjunk", kCoverDecodeLimits, CoverError::Undecodable},
      {"gif without image", std::string(kGif.substr(0, 21)) + ";", kCoverDecodeLimits, CoverError::Undecodable},
      {"png claiming 100000 x 100000", png_claiming(100'000, 100'000), kCoverDecodeLimits, CoverError::TooLarge},
      {"12001 x 1", png_claiming(12'001, 1), kCoverDecodeLimits, CoverError::TooLarge},
      {"8000 x 8000", png_claiming(8'000, 8'000), kCoverDecodeLimits, CoverError::TooLarge},
      {"5000 x 5000 small limits", png_claiming(5'000, 5'000), kSmallDecodeLimits, CoverError::TooLarge},
      {"gif screen too wide", gif_screen(20'000, 1), kCoverDecodeLimits, CoverError::TooLarge},
      {"side above a tight limit", png_claiming(101, 1), tight, CoverError::TooLarge},
      {"pixels above a tight limit", png_of(80, 80, solid_rgba(80, 80, 0, 0, 0)), tight, CoverError::TooLarge},
      {"decoder memory", png, little_memory, CoverError::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = image_decode_bounded(c.bytes, c.limits);
    ASSERT_FALSE(img);
    EXPECT_EQ(cover_error_name(img.error()), cover_error_name(c.want));
  }
  EXPECT_TRUE(image_decode_bounded(png_of(100, 50, solid_rgba(100, 50, 0, 0, 0)), tight));
  EXPECT_EQ(cover_error_name(CoverError::Io), "Io");
}

TEST(ImageDecode, ReadsOnlyTheHeaderForTheSize) {
  const auto size = image_header_size(png_claiming(9'000, 7'000), 12'000, 1ull << 30);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 9'000u);
  EXPECT_EQ(size->height, 7'000u);
  EXPECT_EQ(image_header_size(png_claiming(12'001, 1), 12'000, 1ull << 30).error(), CoverError::TooLarge);
  EXPECT_EQ(image_header_size("nope", 12'000, 1ull << 30).error(), CoverError::Undecodable);
}

}  // namespace
}  // namespace tarno::meta

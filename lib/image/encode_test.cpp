#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "image/encode.h"

namespace tarno::image {
namespace {

TEST(Encode, PngReadsBackPixelForPixel) {
  const std::uint32_t w = 3, h = 2;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 11);
  auto png = png_encode_rgba(rgba.data(), w, h);
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(back, rgba);
}

TEST(Encode, JpegHasItsMarkersAndRefusesEmptyPictures) {
  const std::uint32_t w = 16, h = 8;
  std::vector<std::uint8_t> rgb(w * h * 3, 200);
  auto jpeg = jpeg_encode_rgb(rgb.data(), w, h, w * 3, 85);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");
  struct Case {
    const char* name;
    std::uint32_t width, height;
  };
  const Case refused[] = {{"no width", 0, 8}, {"no height", 16, 0}, {"too wide", 70'000, 1}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(jpeg_encode_rgb(rgb.data(), c.width, c.height, w * 3, 85).has_value());
  }
  EXPECT_FALSE(png_encode_rgba(rgb.data(), 0, 0).has_value());
}

}  // namespace
}  // namespace tarno::image

#include "meta/cloth_cover.h"

#include <fstream>

#include <gtest/gtest.h>

#include "meta/cloth.h"
#include "meta/image_decode.h"

namespace tarno::meta {
namespace {

TEST(ClothCover, SwatchAndInitialFollowTheTitle) {
  struct Case {
    const char* name;
    std::string title;
    std::size_t swatch;
    std::string initial;
  };
  const std::vector<Case> cases = {
      {"empty title", "", 5, "T"},
      {"abc", "abc", 3, "A"},
      {"the word Untitled", "Untitled", 0, "U"},
      {"sharp s upper-cases to two letters",
       "\xC3\x9F"
       "ig",
       detail::cloth_swatch_index("\xC3\x9F"
                                  "ig"),
       "SS"},
      {"a digit", "1984", detail::cloth_swatch_index("1984"), "1"},
      {"punctuation only", "?!...", detail::cloth_swatch_index("?!..."), "T"},
      {"decomposed accent joins its letter",
       "e\xCC\x81"
       "cole",
       detail::cloth_swatch_index("\xC3\xA9"
                                  "cole"),
       "\xC3\x89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::cloth_swatch_index(c.title), c.swatch);
    EXPECT_EQ(detail::cloth_initial(c.title), c.initial);
  }
  EXPECT_NE(detail::cloth_swatch_index(" abc"), 3u);  // spaces change the colourway, not the drawn title
  EXPECT_EQ(cloth_cover_layout({" abc ", "", ""}).title.lines.front().text, "abc");
}

TEST(ClothCover, TitleSizeFollowsItsLength) {
  struct Case {
    std::size_t chars;
    float size;
  };
  const Case cases[] = {{14, 105.6f}, {15, 86.4f}, {32, 86.4f}, {33, 69.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    const ClothCoverLayout layout = cloth_cover_layout({"  " + std::string(c.chars, 'i') + "  ", "", ""});
    EXPECT_EQ(layout.title.size, c.size);
    ASSERT_FALSE(layout.title.lines.empty());
    EXPECT_FLOAT_EQ(layout.title.lines[0].baseline, 0.85f * c.size + 747.0f);
  }
  const ClothCoverLayout empty = cloth_cover_layout({"", "", ""});
  ASSERT_EQ(empty.title.lines.size(), 1u);
  EXPECT_EQ(empty.title.lines[0].text, "Untitled");
  EXPECT_EQ(empty.title.size, 105.6f);
  EXPECT_EQ(empty.initial.lines.at(0).text, "T");
  EXPECT_TRUE(empty.series.lines.empty());
  EXPECT_TRUE(empty.author.lines.empty());
  EXPECT_EQ(empty.initial.shadow_offset, -3.0f);  // dark cloth: shadows up and left
  const ClothCoverLayout light = cloth_cover_layout({"abc", "", ""});
  EXPECT_EQ(light.initial.shadow_offset, 3.0f);
  EXPECT_FLOAT_EQ(light.title.shadow_offset, 2.1f);
}

TEST(ClothCover, SeriesAndAuthorArePlacedUnderTheTitle) {
  // 20 characters: 86.4 px, wrapped into three lines of one word each.
  const std::string title = "Mmmmmm Mmmmmm Mmmmmm";
  const ClothCoverLayout layout = cloth_cover_layout({title, " Ann Lee ", "Saga \xC2\xB7 2"});
  ASSERT_EQ(layout.title.lines.size(), 3u);
  EXPECT_FLOAT_EQ(layout.title.lines[2].baseline, 2 * 1.24f * 86.4f + (0.85f * 86.4f + 747.0f));
  ASSERT_EQ(layout.series.lines.size(), 1u);
  EXPECT_FLOAT_EQ(layout.series.lines[0].baseline, 3 * 107.136f + 747.0f + 57.6f + 40.8f);
  EXPECT_EQ(layout.series.style, CoverStyle::italic);
  ASSERT_EQ(layout.author.lines.size(), 1u);
  EXPECT_EQ(layout.author.lines[0].text, "ANN LEE");
  EXPECT_FLOAT_EQ(layout.author.lines[0].baseline, 1614.6f);
  EXPECT_FLOAT_EQ(layout.author.tracking, 0.14f * 43.2f);

  struct Case {
    const char* name;
    std::string author;
    float size;
  };
  const std::vector<Case> cases = {
      {"26 characters", std::string(26, 'a'), 43.2f},
      {"27 characters", std::string(27, 'a'), 37.2f},
      {"sharp s counts twice once upper-cased", std::string(25, 'a') + "\xC3\x9F", 37.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cloth_cover_layout({"T", c.author, ""}).author.size, c.size);
  }
  const ClothCoverLayout two = cloth_cover_layout({"T", "Bartholomew Aloysius Featherstonehaugh-Cholmondeley", ""});
  ASSERT_EQ(two.author.lines.size(), 2u);
  EXPECT_FLOAT_EQ(two.author.lines[1].baseline, 1614.6f);
  EXPECT_FLOAT_EQ(two.author.lines[0].baseline, 1614.6f - 1.45f * two.author.size);
}

TEST(ClothCover, RendersA1200By1800Jpeg) {
  const std::vector<ClothCoverText> covers = {
      {"The Name of the Rose", "Umberto Eco", "Adso \xC2\xB7 1"},
      {"abc", "\xD0\x9B\xD0\xB5\xD0\xB2 \xD0\xA2\xD0\xBE\xD0\xBB\xD1\x81\xD1\x82\xD0\xBE\xD0\xB9", ""},
      {"Chapter \xE7\xBA\xA2\xE6\xA5\xBC and a title long enough to need an ellipsis at the end of its lines", "",
       "A very long series name that wraps onto a second line \xC2\xB7 12.5"},
  };
  for (std::size_t i = 0; i < covers.size(); ++i) {
    SCOPED_TRACE(covers[i].title);
    const std::vector<std::uint8_t> jpeg = cloth_cover_render(covers[i]);
    ASSERT_GT(jpeg.size(), 1000u);
    const auto image = image_decode_bounded(jpeg, kCoverDecodeLimits);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1200u);
    EXPECT_EQ(image->height, 1800u);
    EXPECT_EQ(cloth_cover_render(covers[i]), jpeg);  // nothing but the texts decides the picture
    // Set to a folder to look at the covers.
    if (const char* dir = std::getenv("TB_CLOTH_COVER_DIR")) {
      std::ofstream(std::string(dir) + "/cover-" + std::to_string(i) + ".jpg", std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
  }
}

}  // namespace
}  // namespace tarno::meta

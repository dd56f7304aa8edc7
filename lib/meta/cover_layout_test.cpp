#include "meta/cover_layout.h"

#include <gtest/gtest.h>

namespace tarno::meta {
namespace {

// Every character is 10 pixels wide.
float ten_per_char(const std::string& line) { return 10.0f * static_cast<float>(utf8_chars(line).size()); }

TEST(CoverLayout, WrapsGreedilyAndShortensWithAnEllipsis) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_lines;
    float max_width;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty", "", 5, 100, {}},
      {"white space only", " \t\n\u00A0 ", 5, 100, {}},
      {"one word", "Hello", 5, 100, {"Hello"}},
      {"white space runs become single spaces", "  a \t b\u00A0c\u3000d  ", 5, 100, {"a b c d"}},
      {"two full lines", "aaaa bbbb cccc dddd", 5, 100, {"aaaa bbbb", "cccc dddd"}},
      {"fits two lines exactly: no ellipsis", "aaaa bbbb cccc", 2, 100, {"aaaa bbbb", "cccc"}},
      {"the rest goes into the last line", "aaaa bbbb cccc dddd eeee", 2, 100, {"aaaa bbbb", "cccc dddd\u2026"}},
      {"a comma before the cut goes", "xxxxxxxxx one two, three", 2, 90, {"xxxxxxxxx", "one two\u2026"}},
      {"an over-wide word loses its end and an underscore", "abcdefgh_ijkl", 5, 100, {"abcdefgh\u2026"}},
      {"an over-wide word among others", "ab abcdefghijkl cd", 5, 100, {"ab", "abcdefghi\u2026", "cd"}},
      {"the last line keeps an underscore", "xxxxxxxxx abcdefghi_jkl", 2, 100, {"xxxxxxxxx", "abcdefghi_\u2026"}},
      {"earlier lines are answered as built", "abcdefghijklmnop qq rr", 2, 100, {"abcdefghijklmnop", "qq rr"}},
      {"a short over-wide word gets an ellipsis", "abc", 5, 20, {"abc\u2026"}},
      {"a short last line stays as it is", "zz abc", 2, 20, {"zz", "abc"}},
      {"an em dash at the cut goes", "xxxxxxxxx aaaaaaa\u2014bbbb", 2, 80, {"xxxxxxxxx", "aaaaaaa\u2026"}},
      {"characters outside ASCII are cut whole",
       "xxxxxxxxx \u0416\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436",
       2,
       100,
       {"xxxxxxxxx", "\u0416\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u2026"}},
      {"one line allowed holds every word", "aaaa bbbb cccc", 1, 100, {"aaaa bbbb\u2026"}},
      {"no line allowed", "aaaa", 0, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::cover_wrap_words(c.text, c.max_lines, c.max_width, ten_per_char), c.lines);
  }
}

TEST(CoverLayout, WrapsWithTheCoverFace) {
  auto face = CoverFace::open(CoverStyle::upright);
  ASSERT_TRUE(face.has_value());
  face->set_axis("wght", 600);
  face->set_axis("opsz", 24);
  const std::string title = "The Strange Case of Doctor Jekyll and Mister Hyde";
  const auto lines = cover_text_wrap(*face, title, 5, 86.4f, 0, 765.96f);
  ASSERT_GE(lines.size(), 2u);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(cover_line_measure(*face, line, 86.4f, 0), 765.96f) << line;
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, title);
  const auto two = cover_text_wrap(*face, title, 2, 86.4f, 0, 765.96f);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[1].ends_with("\u2026")) << two[1];
}

}  // namespace
}  // namespace tarno::meta

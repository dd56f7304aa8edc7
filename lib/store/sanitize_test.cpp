#include "store/sanitize.h"

#include <gtest/gtest.h>

namespace tarno::store {
namespace {

TEST(SanitizeFileName, MapsTrimsAndGuards) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"colon", "Title: Subtitle", "Title - Subtitle"},
      {"separators", "a/b\\c|d", "a-b-c-d"},
      {"question", "What?", "What_"},
      {"quotes", "\"Quoted\"", "'Quoted'"},
      {"leading dots", "...hidden", "hidden"},
      {"trailing dot", "Name.", "Name"},
      {"spaces collapse", "  lots   of   space  ", "lots of space"},
      {"tab and newline", "a\tb\nc", "a b c"},
      {"colon at start", ":Start", "- Start"},
      {"parent folder", "..", ""},
      {"climb out", "../../etc/passwd", "-..-etc-passwd"},
      {"absolute path", "/etc/passwd", "-etc-passwd"},
      {"control characters",
       std::string("a\x01\x7f"
                   "b",
                   4),
       "a b"},
      {"nul inside", std::string("a\0b", 3), "a b"},
      {"direction override", "abc\u202Edef", "abc def"},
      {"zero width kept", "a\u200Bb", "a\u200Bb"},
      {"nbsp", "a\u00A0b", "a b"},
      {"decomposed to nfc", "E\u0301mile", "\u00C9mile"},
      {"reserved", "CON", "CON_"},
      {"reserved with extension", "con.txt", "con_.txt"},
      {"reserved superscript", "COM\u00B9.epub", "COM\u00B9_.epub"},
      {"not reserved", "CONSOLE", "CONSOLE"},
      {"com10", "COM10", "COM10"},
      {"empty", "", ""},
      {"dots and spaces", " . . ", ""},
      {"invalid utf8",
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = sanitize_file_name(c.input);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.find('/'), std::string::npos);
    EXPECT_EQ(out.find('\\'), std::string::npos);
    EXPECT_NE(out, "..");
    EXPECT_NE(out, ".");
  }
}

TEST(SanitizeFileName, ClipsByCharactersAndBytes) {
  struct Case {
    const char* name;
    std::string unit;
    std::size_t chars;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"latin", "a", 80, 80},
      {"cyrillic", "\u0436", 80, 160},
      {"cjk", "\u4E2D", 66, 198},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input;
    for (int i = 0; i < 100; ++i) input += c.unit;
    const std::string out = sanitize_file_name(input);
    EXPECT_EQ(out.size(), c.bytes);
    EXPECT_EQ(out, clip_text(input, c.chars, 1000));
  }
  // A cut right after a space or dot loses it.
  std::string spaced(79, 'x');
  spaced += " yyy";
  EXPECT_EQ(sanitize_file_name(spaced), std::string(79, 'x'));
  std::string dotted(79, 'x');
  dotted += ".yyy";
  EXPECT_EQ(sanitize_file_name(dotted), std::string(79, 'x'));
}

TEST(ClipText, NeverCutsACharacter) {
  EXPECT_EQ(clip_text("\u00E9\u00E9", 5, 3), "\u00E9");
  EXPECT_EQ(clip_text("abc", 2, 100), "ab");
  EXPECT_EQ(clip_text("", 2, 100), "");
}

}  // namespace
}  // namespace tarno::store

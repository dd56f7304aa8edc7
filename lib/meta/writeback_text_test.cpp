#include "meta/writeback_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarno::meta {
namespace {

using namespace std::string_literals;

TEST(XmlTextEscape, EscapesMarkupAndDropsForbiddenCharacters) {
  struct Case {
    std::string name, in, out;
  };
  const Case cases[] = {
      {"markup", "a<b & 'c' \"d\">", "a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;"},
      {"controls dropped", "A\vB\0C\x1F"s, "ABC"},
      {"tab, line feed, carriage return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"U+FFFE and U+FFFF dropped", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
      {"other text unchanged", "Война и мир", "Война и мир"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_text_escape(c.in), c.out);
  }
}

TEST(SeriesIndexText, WritesWholeNumbersAndAtMostFourDecimals) {
  struct Case {
    double in;
    std::string out;
  };
  const Case cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {1.25, "1.25"},
      {0.333333, "0.3333"},
      {1.00004, "1"},
      {2.00001, "2"},
      {12.5, "12.5"},
      {1e20, "9223372036854775807"},
      {-1e20, "-9223372036854775808"},
      {std::numeric_limits<double>::infinity(), ""},
      {std::nan(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(series_index_text(c.in), c.out);
  }
}

TEST(DatePartsParse, ReadsValidPartsOnly) {
  struct Case {
    std::string in;
    DateParts out;
  };
  const Case cases[] = {
      {"2024-03-15T10:20:00Z", {2024, 3, 15}},
      {"1999", {1999, {}, {}}},
      {"20240315", {2024, {}, {}}},
      {"March 2024", {}},
      {"2024-13-05", {2024, {}, 5}},
      {"+2024-+3", {{}, 3, {}}},  // "+2024" is five bytes: its first four read 202
      {"+999-+3", {{}, 3, {}}},
      {"0999-01-01", {{}, 1, 1}},
      {"2024-00-32", {2024, {}, {}}},
      {"99999999999-1", {{}, 1, {}}},
      {"", {}},
      {"2024-", {2024, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(date_parts_parse(c.in), c.out);
  }
}

TEST(XmlBytesDecode, ChoosesTheEncodingAndNamesUtf8) {
  struct Case {
    std::string name, in;
    std::optional<std::string> out;  // nothing: InvalidDocument
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const Case cases[] = {
      {"empty", "", ""},
      {"utf-8 byte-order mark", "\xEF\xBB\xBF<a/>", "<a/>"},
      {"utf-16le byte-order mark", "\xFF\xFE<\0a\0/\0>\0"s, "<a/>"},
      {"utf-16be sniffed", "\0<\0?\0x\0m\0l\0 \0?\0>\0<\0a\0/\0>"s, decl + "<a/>"},
      {"windows-1251 declared", "<?xml version='1.0' encoding='windows-1251'?><a>\xCF\xF0\xE8</a>",
       decl + "<a>При</a>"},
      {"utf-16 declared on 8-bit bytes", "<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", std::nullopt},
      {"unknown label", "<?xml version=\"1.0\" encoding=\"klingon\"?><a/>", std::nullopt},
      {"malformed utf-8", "<a>\xC3\x28</a>", std::nullopt},
      {"malformed windows-1251 never substituted", "<?xml version=\"1.0\" encoding=\"shift_jis\"?><a>\x81</a>",
       std::nullopt},
      {"declaration closing past 256 bytes is ignored",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"" + std::string(260, ' ') + "?><a>\xD0\x9F</a>",
       decl + "<a>П</a>"},
      {"lone surrogate in utf-16", "\xFF\xFE\x00\xD8<\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = xml_bytes_decode(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, EmbedErrorKind::InvalidDocument);
    }
  }
}

TEST(XmlDeclarationNormalize, ReplacesOrPrepends) {
  struct Case {
    std::string name, in;
    bool prepend;
    std::string out;
  };
  const std::string decl(kUtf8Declaration);
  const Case cases[] = {
      {"replaced with leading space", "  <?xml version=\"1.0\" encoding=\"koi8-r\"?>\n<a/>", false, decl + "\n<a/>"},
      {"missing, prepended", "<a/>", true, decl + "\n<a/>"},
      {"missing, left alone", "<a/>", false, "<a/>"},
      {"no closing ?>", "<?xml version=\"1.0\"<a/>", false, "<?xml version=\"1.0\"<a/>"},
      {"not a declaration", "<?xml-stylesheet href=\"a\"?><a/>", true, decl + "\n<?xml-stylesheet href=\"a\"?><a/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.in;
    xml_declaration_normalize(text, c.prepend);
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
}  // namespace tarno::meta

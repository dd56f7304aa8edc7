#include <string>

#include <gtest/gtest.h>

#include "bookserve/css.h"
#include "bookserve/rewrite.h"
#include "bookserve/url_map.h"
#include "reader/markup.h"

namespace tarno::bookserve {
namespace {

constexpr std::string_view kBase = "OEBPS/text/ch1.xhtml";

TEST(UrlMap, JudgesEachReferenceByItsKind) {
  using K = ReferenceKind;
  struct Case {
    K kind;
    std::string ref;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {K::hyperlink, "#top", "#top"},
      {K::fragment, "", std::nullopt},
      {K::fragment, "other.xhtml#top", std::nullopt},
      {K::resource, " img/a.png ", "img/a.png"},
      {K::resource, "../img/a.png", "../img/a.png"},
      {K::resource, "../../../a.png", std::nullopt},
      {K::resource, "a%zz.png", std::nullopt},
      {K::resource, "a b.png", "a b.png"},
      {K::resource, "/abs.png", std::nullopt},
      {K::resource, "//host/a.png", std::nullopt},
      {K::resource, "a\\b.png", std::nullopt},
      {K::hyperlink, "", ""},
      {K::hyperlink, "   ", ""},
      {K::resource, "", std::nullopt},
      {K::hyperlink, "https://example.org:8080/a?b=c", "https://example.org:8080/a?b=c"},
      {K::resource, "https://example.org/a.png", std::nullopt},
      {K::book_link, "https://example.org/a.css", std::nullopt},
      {K::hyperlink, "http://user@example.org/", std::nullopt},
      {K::hyperlink, "http://[::1]:80/", "http://[::1]:80/"},
      {K::hyperlink, "http://[]/", std::nullopt},
      {K::hyperlink, "http://h:65535/", "http://h:65535/"},
      {K::hyperlink, "http://h:65536/", std::nullopt},
      {K::hyperlink, "http://h:/", std::nullopt},
      {K::hyperlink, "http:example.org", std::nullopt},
      {K::hyperlink, "javascript:alert(1)", std::nullopt},
      {K::hyperlink, "JavaScript:alert(1)", std::nullopt},
      {K::hyperlink, " javascript:alert(1)", std::nullopt},
      {K::hyperlink, "java\tscript:alert(1)", std::nullopt},
      {K::hyperlink, "mailto:a@b", std::nullopt},
      {K::hyperlink, "a\xE2\x80\x8B.xhtml", std::nullopt},
      {K::hyperlink,
       "\xEF\xBB\xBF"
       "a.xhtml",
       std::nullopt},
      {K::resource, "data:image/png;base64,AA\nBB", "data:image/png;base64,AABB"},
      {K::resource, "DATA:IMAGE/PNG;BASE64,AA", "DATA:IMAGE/PNG;BASE64,AA"},
      {K::resource, "data:image/svg+xml,<svg/>", std::nullopt},
      {K::resource, "data:,x", std::nullopt},
      {K::resource, "data:image/png;charset=utf-8,x", "data:image/png;charset=utf-8,x"},
      {K::resource, "data:image/png;a_b=c,x", std::nullopt},
      {K::hyperlink, "data:image/png,x", std::nullopt},
      {K::hyperlink, "a?b:c", "a?b:c"},
      {K::hyperlink, "x:y", std::nullopt},
      {K::hyperlink, "1x:y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(map_book_reference(c.kind, c.ref, kBase), c.out);
  }
}

TEST(Css, SanitisesStatementByStatement) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"p { margin: 0; }", "p {margin: 0;}"},
      {"a{b:c}", "a{b:c;}"},
      {"@charset 'utf-8'; p{}", "p{}"},
      {"@import 'a.css' screen;", "@import url(\"a.css\") screen;"},
      {"@import url(a.css) print, screen;", "@import url(\"a.css\") print , screen;"},
      {"@import url(a.css) { }", ""},
      {"@import url(http://evil.example/a.css);", ""},
      {"@-moz-document url-prefix() { p { margin: 0 } }", ""},
      {"p { behavior: url(x.htc); margin: 0 }", "p {margin: 0 ;}"},
      {"p { -moz-binding: url(a.xml); width: expression(alert(1)) }", "p {}"},
      {"p { width: EXPRESSION(alert(1)) }", "p {}"},
      {"p { width: expr\\ession(alert(1)) }", "p {}"},
      {"p { background: url( 'a.jpg' ); }", "p {background: url(\"a.jpg\");}"},
      {"p { background: url(a b.jpg) }", "p {}"},
      {"p { background: url(https://evil.example/a.jpg) }", "p {}"},
      {"p { background: image-set('https://evil.example/a.jpg' 1x) }", "p {}"},
      {"@media print { p { margin: 0; } }", "@media print {p {margin: 0;}}"},
      {"p /* note */ { margin: /* x */ 0; }", "p /**/ {margin: /**/ 0;}"},
      {"p { content: '<b>' }", "p {content: \"\\3c b\\3e \" ;}"},
      {"p { x: a < b }", "p {}"},
      {"", ""},
      {"/* only */  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(css_sanitize_sheet(c.in, "OEBPS/style.css"), c.out);
  }
}

TEST(Css, NestingBeyond128LevelsEmptiesTheSheet) {
  const auto nested = [](int n) { return "p{x:" + std::string(static_cast<std::size_t>(n - 1), '(') + "}"; };
  EXPECT_FALSE(css_sanitize_sheet(nested(128), "s.css").empty());
  EXPECT_EQ(css_sanitize_sheet(nested(129), "s.css"), "");
  EXPECT_TRUE(css_value_is_safe(std::string(128, '['), "s.css"));
  EXPECT_FALSE(css_value_is_safe(std::string(129, '['), "s.css"));
}

TEST(Css, ValuesAreJudgedWithoutRewriting) {
  EXPECT_TRUE(css_value_is_safe("red", kBase));
  EXPECT_TRUE(css_value_is_safe("url(a.png)", kBase));
  EXPECT_FALSE(css_value_is_safe("url(http://evil.example/a.png)", kBase));
  EXPECT_FALSE(css_value_is_safe("-moz-binding", kBase));
  EXPECT_FALSE(css_value_is_safe("expression(1)", kBase));
  EXPECT_FALSE(css_value_is_safe("a<b", kBase));
  EXPECT_FALSE(css_value_is_safe("@import", kBase));
  EXPECT_FALSE(css_value_is_safe("<!--", kBase));
}

std::string rewrite(std::string_view markup, bool html = true) {
  reader::ParseOptions options{{}, markup_name_allowed};
  auto root = reader::parse_markup_tree(markup, options, html);
  if (!root) return "<error>";
  return content_document_write(*root, false, kBase);
}

TEST(Rewrite, RemovesEverythingActive) {
  struct Case {
    std::string name, in;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"script",
       "<html><body><p>a</p><script>alert(1)</script><SCRIPT src=x.js></SCRIPT></body></html>",
       {"<p>a</p>"},
       {"script", "alert", "x.js"}},
      {"event handlers",
       "<html><body onload=\"x()\"><p onclick='y()' OnMouseOver=\"z()\">t</p></body></html>",
       {"<p>t</p>"},
       {"onload", "onclick", "onmouseover", "x()"}},
      {"javascript link",
       "<html><body><a href=\"javascript:alert(1)\">t</a><a href=\" JAVASCRIPT:x\">u</a></body></html>",
       {"<a>t</a>", "<a>u</a>"},
       {"javascript", "JAVASCRIPT"}},
      {"remote image",
       "<html><body><img src=\"http://evil.example/a.png\"/><img src=\"../img/b.png\"/></body></html>",
       {"<img src=\"../img/b.png\"/>"},
       {"evil"}},
      {"remote style sheet",
       "<html><head><link rel=\"stylesheet\" href=\"http://evil.example/a.css\"/><link rel=\"stylesheet\" "
       "href=\"s.css\"/></head><body/></html>",
       {"<link rel=\"stylesheet\" href=\"s.css\"/>"},
       {"evil"}},
      {"style attribute",
       "<html><body><p style=\"color:red;background:url(http://evil.example/)\">t</p></body></html>",
       {"style=\"color:red;\""},
       {"evil"}},
      {"style element",
       "<html><head><style>@import url(http://evil.example/a.css); p > b { color: red }</style></head></html>",
       {"<style>p &gt; b {color: red ;}</style>"},
       {"evil", "@import"}},
      {"frames and objects",
       "<html><body><iframe src=\"a.xhtml\"></iframe><object data=\"x\"><p>fallback</p></object></body></html>",
       {},
       {"iframe", "object", "fallback"}},
      {"meta refresh",
       "<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://evil.example/\"/><meta "
       "charset=\"latin1\"/></head></html>",
       {"<meta charset=\"utf-8\"/>"},
       {"refresh", "evil"}},
      {"svg inside xhtml",
       "<html><body><svg><script>x()</script><a xlink:href=\"http://evil.example/\"><rect "
       "width=\"1\"/></a><foreignObject><p>x</p></foreignObject></svg></body></html>",
       {"<svg xmlns=\"http://www.w3.org/2000/svg\">", "<rect width=\"1\"/>"},
       {"script", "evil", "foreignObject"}},
      {"target and form",
       "<html><body><a href=\"#x\" target=\"_blank\">t</a><form "
       "action=\"http://evil.example/\"><input/></form></body></html>",
       {"<a href=\"#x\">t</a>"},
       {"target", "input", "evil"}},
      {"lower-cased names", "<html><body><P CLASS=\"c\"></P></body></html>", {"<p class=\"c\"/>"}, {"<P", "CLASS"}},
      {"epub switch",
       "<html "
       "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><epub:switch><epub:case><p>a</p></"
       "epub:case><epub:default><p>b</p></epub:default></epub:switch></body></html>",
       {"<p>b</p>"},
       {"<p>a</p>", "switch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = rewrite(c.in);
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << out;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << out;
  }
}

TEST(Rewrite, FramesADocumentWithoutHtmlRoot) {
  const std::string out = rewrite("<body><p>x</p></body>");
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
            "xmlns:epub=\"http://www.idpf.org/2007/ops\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><head><meta "
            "charset=\"utf-8\"/></head><body><body><p>x</p></body></body></html>\n");
}

TEST(Rewrite, DeepNestingIsBoundedByTheParser) {
  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "<div>";
  EXPECT_NE(rewrite("<html><body>" + deep + "x</body></html>"), "<error>");  // 131 levels: within 256
  std::string too_deep;
  for (int i = 0; i < 300; ++i) too_deep += "<div>";
  EXPECT_EQ(rewrite(too_deep), "<error>");
}

TEST(Rewrite, SrcsetNeedsInBookCandidates) {
  EXPECT_NE(rewrite("<img srcset=\"a.png 1x, b.png 2x\"/>").find("srcset"), std::string::npos);
  for (std::string bad : {"a.png 1x,", "a.png 1X", "a.png x", "http://e.org/a.png 1x", "data:image/png,AA 1x"})
    EXPECT_EQ(rewrite("<img srcset=\"" + bad + "\"/>").find("srcset"), std::string::npos) << bad;
}

TEST(Escape, CopiesTextAndDropsWhatXmlRefuses) {
  struct Case {
    std::string name, in, text, attribute;
  };
  const std::vector<Case> cases = {
      {"markup characters", "a<b>&c\"d", "a&lt;b&gt;&amp;c\"d", "a&lt;b&gt;&amp;c&quot;d"},
      {"controls", std::string("\x01x\t\n\ry\0", 8), "x\t\n\ry", "x&#9;&#10;&#13;y"},
      {"letters beyond ASCII", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE0\xA0\x80",
       "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE0\xA0\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE0\xA0\x80"},
      {"U+FFFE and U+FFFF",
       "a\xEF\xBF\xBE\xEF\xBF\xBF"
       "b\xEF\xBF\xBD",
       "ab\xEF\xBF\xBD", "ab\xEF\xBF\xBD"},
      {"overlong controls",
       "a\xE0\x80\x80\xF0\x80\x80\x81"
       "b",
       "ab", "ab"},
      {"a long plain run", std::string(5000, 'x') + "<", std::string(5000, 'x') + "&lt;",
       std::string(5000, 'x') + "&lt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, attribute;
    escape_markup_text(c.in, text);
    escape_markup_attribute(c.in, attribute);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(attribute, c.attribute);
  }
}

TEST(Rewrite, NamesFoldedTogetherKeepTheFirstWritten) {
  // Nine aria names fill the writer's short list before the duplicates come.
  std::string many;
  for (char c = 'a'; c <= 'i'; ++c) many += std::string(" aria-") + c + "=\"" + c + "\"";
  const std::string out =
      rewrite("<html><body><p" + many +
              " lang=\"en gb\" LANG=\"en\" ID=\"first\" id=\"second\" ARIA-A=\"again\">t</p>"
              "<p xmlns:ops=\"http://www.idpf.org/2007/ops\" epub:type=\"one\" ops:type=\"two\">u</p>"
              "</body></html>");
  for (char c = 'a'; c <= 'i'; ++c)
    EXPECT_NE(out.find(std::string(" aria-") + c + "=\"" + c + "\""), std::string::npos) << out;
  EXPECT_NE(out.find(" lang=\"en\""), std::string::npos) << out;  // the first lang was refused, so the second counts
  EXPECT_NE(out.find(" id=\"first\""), std::string::npos) << out;
  for (const char* absent : {"second", "again", "two", "en gb"}) EXPECT_EQ(out.find(absent), std::string::npos) << out;
  EXPECT_NE(out.find(" epub:type=\"one\""), std::string::npos) << out;
}

// The rewriter remembers the last value of each costly treatment: a document
// that repeats and alternates values must come out as if each element were
// rewritten on its own.
TEST(Rewrite, RepeatedValuesAreJudgedAsIfAlone) {
  const std::vector<std::string> pieces = {
      "<p style=\"color:red\">a</p>",
      "<p style=\"background:url(http://evil.example/x)\">b</p>",
      "<p style=\"color:red\">c</p>",
      "<a href=\"../img/a.png\">d</a>",
      "<img src=\"../img/a.png\"/>",
      "<a href=\"https://example.org/\">e</a>",
      "<img src=\"https://example.org/\"/>",
      "<img src=\"../img/a.png\"/>",
      "<p style=\"color:red\">f</p>",
      "<p style=\"\">g</p>",
      "<svg><rect width=\"1\" fill=\"url(#g)\"/><rect width=\"1\" fill=\"expression(x)\"/><rect width=\"1\" "
      "fill=\"url(#g)\"/></svg>",
  };
  const auto body = [](const std::string& doc) {
    const std::size_t start = doc.find("<body>") + 6;
    return doc.substr(start, doc.rfind("</body>") - start);
  };
  std::string all, alone;
  for (const std::string& piece : pieces) {
    all += piece;
    alone += body(rewrite("<html><body>" + piece + "</body></html>"));
  }
  EXPECT_EQ(body(rewrite("<html><body>" + all + "</body></html>")), alone);
  EXPECT_EQ(alone.find("evil"), std::string::npos) << alone;
  EXPECT_EQ(alone.find("expression"), std::string::npos) << alone;
}

}  // namespace
}  // namespace tarno::bookserve

namespace tarno::bookserve {
namespace {

// Found by fuzzing: a string running to the end of the sheet with raw bytes
// that are not UTF-8 before a "<".
TEST(CssSanitize, NoMarkupBracketSurvivesAnUnterminatedString) {
  const std::string sheet = std::string(
      "\x27\x74\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x3c\x00\xff\x68\x0f\x00\x23\x5b\x00\x00\x00\x74"
      "\x70\x3a\x2f\x2f\x6e\x01\x00\x00\x00\x00\x00\x00\x01\x61\x77\xff\x70",
      45);
  const std::string out = css_sanitize_sheet(sheet, "OEBPS/style.css");
  EXPECT_EQ(out.find('<'), std::string::npos) << out;
}

}  // namespace
}  // namespace tarno::bookserve

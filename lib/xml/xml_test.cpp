#include "xml/xml.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarno::xml {
namespace {

std::string nested(int depth, bool empty_innermost) {
  std::string s;
  for (int i = 0; i < depth - (empty_innermost ? 1 : 0); ++i) s += "<a>";
  if (empty_innermost) s += "<a/>";
  for (int i = 0; i < depth - (empty_innermost ? 1 : 0); ++i) s += "</a>";
  return s;
}

std::string many_children(int tags) {
  std::string s = "<r>";
  for (int i = 1; i < tags; ++i) s += "<c/>";
  return s + "</r>";
}

std::string attrs(int n) {
  std::string s = "<r";
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"v\"";
  return s + "/>";
}

TEST(XmlParse, AcceptsOrRefusesWithTheRightError) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<XmlError> error;  // nothing: parses
  };
  const std::string name256(256, 'n');
  const std::string ref39 = "<a>&" + std::string(39, 'x') + ";</a>";
  const std::string ref40 = "<a>&" + std::string(40, 'x') + ";</a>";
  const std::vector<Case> cases = {
      {"bom then empty element", "\xEF\xBB\xBF<a/>", std::nullopt},
      {"empty text", "", XmlError::malformed},
      {"only bom", "\xEF\xBB\xBF", XmlError::malformed},
      {"only space, comment, pi", " <!-- c --> <?pi x?>\n", XmlError::malformed},
      {"two roots", "<a/><b/>", XmlError::malformed},
      {"space and comment after root", "<a/> <!-- x -->\n", std::nullopt},
      {"text after root", "<a/>x", XmlError::malformed},
      {"text before root", "x<a/>", XmlError::malformed},
      {"doctype", "<!DOCTYPE a><a/>", XmlError::dtd},
      {"entity declaration inside", "<a><!ENTITY x \"y\"></a>", XmlError::dtd},
      {"end tag with space before >", "<a></a >", std::nullopt},
      {"end tag with space after </", "<a></ a>", XmlError::malformed},
      {"end tag other name", "<a></b>", XmlError::malformed},
      {"end tag without open element", "</a>", XmlError::malformed},
      {"unclosed element", "<a><b></b>", XmlError::malformed},
      {"space after <", "< a/>", XmlError::malformed},
      {"name runs to end", "<abc", XmlError::malformed},
      {"bad first name char", "<1a/>", XmlError::malformed},
      {"unicode name", "<\xC3\xA9l\xC3\xA9ment/>", std::nullopt},
      {"capital X reference", "<a>&#X41;</a>", XmlError::entity},
      {"bare # reference", "<a>&#;</a>", XmlError::entity},
      {"#x without digits", "<a>&#x;</a>", XmlError::entity},
      {"letter in decimal reference", "<a>&#4a;</a>", XmlError::entity},
      {"reference to NUL", "<a>&#0;</a>", XmlError::character},
      {"reference to surrogate", "<a>&#xD800;</a>", XmlError::character},
      {"reference beyond 32 bits", "<a>&#x100000041;</a>", XmlError::character},
      {"unknown name", "<a>&bogus;</a>", XmlError::entity},
      {"empty reference", "<a>&;</a>", XmlError::entity},
      {"ampersand without ;", "<a>fish & chips</a>", XmlError::entity},
      {"39-byte name is looked up", ref39, XmlError::entity},
      {"40-byte name", ref40, XmlError::entity},
      {"literal control char", "<a>\x01</a>", XmlError::character},
      {"literal U+FFFE", "<a>\xEF\xBF\xBE</a>", XmlError::character},
      {"invalid utf-8", "<a>\xC3</a>", XmlError::character},
      {"unterminated comment", "<a><!-- x</a>", XmlError::malformed},
      {"unterminated pi", "<a><? x</a>", XmlError::malformed},
      {"unterminated cdata", "<a><![CDATA[x</a>", XmlError::malformed},
      {"cdata before root", "<![CDATA[x]]><a/>", XmlError::malformed},
      {"attribute without =", "<a b/>", XmlError::malformed},
      {"attribute without quote", "<a b=c/>", XmlError::malformed},
      {"attribute without closing quote", "<a b='c/>", XmlError::malformed},
      {"< in attribute", "<a b='<'/>", XmlError::malformed},
      {"duplicate attribute", "<a b='1' b='2'/>", XmlError::malformed},
      {"attributes without space between", "<a b='1'c='2'/>", std::nullopt},
      {"tag runs to end", "<a b='1'", XmlError::malformed},
      {"colon first", "<:a/>", XmlError::malformed},
      {"colon last", "<a:/>", XmlError::malformed},
      {"two colons", "<x:a:b xmlns:x='u'/>", XmlError::malformed},
      {"unbound element prefix", "<x:a/>", XmlError::namespace_},
      {"unbound attribute prefix", "<a x:b='1'/>", XmlError::namespace_},
      {"empty xmlns: prefix", "<a xmlns:='u'/>", XmlError::namespace_},
      {"xmlns:xmlns", "<a xmlns:xmlns='u'/>", XmlError::namespace_},
      {"empty prefixed namespace", "<a xmlns:x=''/>", XmlError::namespace_},
      {"xml bound elsewhere", "<a xmlns:xml='u'/>", XmlError::namespace_},
      {"xml bound to its name", "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", std::nullopt},
      {"two prefixes one namespace", "<a xmlns:x='u' xmlns:y='u' x:b='1' y:b='2'/>", XmlError::malformed},
      {"32 nested", nested(32, false), std::nullopt},
      {"33 nested", nested(33, false), XmlError::too_deep},
      {"33 nested, empty innermost", nested(33, true), XmlError::too_deep},
      {"20000 start tags", many_children(20000), std::nullopt},
      {"20001 start tags", many_children(20001), XmlError::too_many},
      {"64 attributes", attrs(64), std::nullopt},
      {"65 attributes", attrs(65), XmlError::too_many},
      {"64 attributes and a namespace", "<r xmlns='u'" + attrs(64).substr(2), XmlError::too_many},
      {"256-byte name", "<" + name256 + "/>", std::nullopt},
      {"257-byte name", "<" + name256 + "n/>", XmlError::too_many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = xml_parse(c.text);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(xml_error_name(result.error()), xml_error_name(*c.error));
    } else {
      EXPECT_TRUE(result.has_value()) << xml_error_name(result.error());
    }
  }
}

TEST(XmlParse, TextAndTailFollowTheWhiteSpaceRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string root_text;
    std::string first_child_tail;  // when the root has a child
  };
  const std::vector<Case> cases = {
      {"three references to nbsp", "<a>&nbsp;&#xA0;&#160;</a>", "\xC2\xA0\xC2\xA0\xC2\xA0", ""},
      {"crlf becomes lf", "<a>x\r\ny\rz</a>", "x\ny\nz", ""},
      {"reference to CR stays", "<a>&#13;</a>", "\r", ""},
      {"white space around empty child", "<a>\n  <b/>\n </a>", "", ""},
      {"text before child kept", "<a> x <b/></a>", " x ", ""},
      {"single space without children", "<a> </a>", " ", ""},
      {"runs joined over comment", "<a>one<!-- c -->two</a>", "onetwo", ""},
      {"cdata literal", "<a><![CDATA[&amp;<b>]]></a>", "&amp;<b>", ""},
      {"tail kept when not blank", "<a><b/> after </a>", "", " after "},
      {"builtins", "<a>&lt;&gt;&amp;&quot;&apos;</a>", "<>&\"'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = xml_parse(c.text);
    ASSERT_TRUE(root.has_value()) << xml_error_name(root.error());
    EXPECT_EQ(root->text, c.root_text);
    if (!root->children.empty()) {
      EXPECT_EQ(root->children[0].tail, c.first_child_tail);
    }
    EXPECT_EQ(root->tail, "");
  }
}

TEST(XmlParse, AttributeValuesAndNamespaces) {
  auto root = xml_parse(
      "<p:root xmlns:p='urn:p' xmlns:q='urn:q' xml:lang='en' q:id='7' plain='a&#10;b&#13;c\td'>"
      "<p:child/><inner xmlns=''><deep/></inner><x:y xmlns:x='urn:x'/></p:root>");
  ASSERT_TRUE(root.has_value()) << xml_error_name(root.error());
  EXPECT_EQ(root->name, "root");
  ASSERT_TRUE(root->ns);
  EXPECT_EQ(*root->ns, "urn:p");
  ASSERT_EQ(root->attrs.size(), 3u);
  EXPECT_EQ(root->attrs[0].first, "xml:lang");
  EXPECT_EQ(root->attrs[1].first, "{urn:q}id");
  EXPECT_EQ(root->attrs[1].second, "7");
  ASSERT_NE(root->attr("plain"), nullptr);
  EXPECT_EQ(*root->attr("plain"), "a b\rc d");
  ASSERT_EQ(root->children.size(), 3u);
  EXPECT_EQ(root->children[0].ns.get(), root->ns.get()) << "one shared string per declaration";
  EXPECT_FALSE(root->children[1].ns);
  EXPECT_FALSE(root->children[1].children[0].ns);
  EXPECT_EQ(*root->children[2].ns, "urn:x");

  auto xml_prefixed = xml_parse("<xml:a/>");
  ASSERT_TRUE(xml_prefixed.has_value());
  EXPECT_EQ(*xml_prefixed->ns, kXmlNamespace);

  auto scoped = xml_parse("<a><x:b xmlns:x='u'/><x:c/></a>");
  ASSERT_FALSE(scoped.has_value()) << "a declaration ends with its element";
  EXPECT_EQ(scoped.error(), XmlError::namespace_);
}

TEST(XmlParse, ExpandedNameBudgetBoundsPrefixedAttributes) {
  // A long namespace name repeated in many attributes would multiply the input.
  const std::string ns(70000, 'u');
  std::string text = "<r xmlns:p='" + ns + "'>";
  for (int i = 0; i < 20; ++i) text += "<e p:a='1' p:b='2' p:c='3'/>";
  text += "</r>";
  auto result = xml_parse(text);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), XmlError::too_many);
}

TEST(XmlAmpRepair, RepairsOrEscapes) {
  struct Case {
    std::string name;
    std::string input;
    std::string replacement;
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {"amp", "&amp; rest", "&amp;", 5},
      {"html name", "&eacute;x", "\xC3\xA9", 8},
      {"decimal", "&#65;", "&#65;", 5},
      {"hex lower", "&#x41;", "&#x41;", 6},
      {"hex capital made parseable", "&#X41;", "&#x41;", 6},
      {"reference to NUL dropped", "&#0;", "", 4},
      {"non-hex digit dropped", "&#xZZ;", "", 6},
      {"unknown name", "&bogus;", "&amp;", 1},
      {"followed by space", "& x", "&amp;", 1},
      {"at the very end", "&", "&amp;", 1},
      {"empty name", "&;", "&amp;", 1},
      {"40 name characters", "&" + std::string(40, 'a') + ";", "&amp;", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AmpRepair r = xml_amp_repair(c.input);
    EXPECT_EQ(r.replacement, c.replacement);
    EXPECT_EQ(r.consumed, c.consumed);
  }
  EXPECT_TRUE(xml_parse("<a>" + xml_amp_repair("&#X41;").replacement + "</a>").has_value());
}

TEST(HtmlEntityLookup, KnowsTheHtml4Names) {
  EXPECT_EQ(html_entity_lookup("nbsp"), char32_t{0xA0});
  EXPECT_EQ(html_entity_lookup("euro"), char32_t{0x20AC});
  EXPECT_EQ(html_entity_lookup("Omega"), char32_t{0x3A9});
  EXPECT_EQ(html_entity_lookup("omega"), char32_t{0x3C9});
  EXPECT_FALSE(html_entity_lookup("amp"));
  EXPECT_FALSE(html_entity_lookup("NBSP"));
  EXPECT_FALSE(html_entity_lookup(""));
}

}  // namespace
}  // namespace tarno::xml

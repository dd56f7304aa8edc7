#include "book/formats.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "book/book_meta.h"

namespace tarno::book {
namespace {

TEST(BookFormats, ExtensionsAreUniqueLowerCaseAndWithoutDot) {
  std::set<std::string_view> seen;
  for (const BookFormat& format : kBookFormats) {
    EXPECT_TRUE(seen.insert(format.extension).second) << format.extension;
    EXPECT_FALSE(format.mime.empty()) << format.extension;
    for (char c : format.extension) EXPECT_FALSE(c >= 'A' && c <= 'Z') << format.extension;
    EXPECT_NE(format.extension.front(), '.');
  }
  EXPECT_EQ(book_format_extensions().front(), "epub");
  EXPECT_EQ(book_format_extensions().size(), kBookFormats.size());
}

TEST(BookFormats, WritableFormatsIgnoreAsciiCase) {
  struct Case {
    std::string_view format;
    bool writable;
  };
  for (const Case& c : {Case{"epub", true}, Case{"KEPUB", true}, Case{"fb2", true}, Case{"Fb2.Zip", true},
                        Case{"fbz", true}, Case{"cbz", true}, Case{"pdf", false}, Case{"cbr", false},
                        Case{"zip", false}, Case{"", false}, Case{"mobi", false}}) {
    EXPECT_EQ(book_format_writable(c.format), c.writable) << c.format;
  }
}

TEST(BookFormats, FindIsExactAndKnownIgnoresCase) {
  ASSERT_NE(book_format_find("fb2.zip"), nullptr);
  EXPECT_EQ(book_format_find("fb2.zip")->family, FormatFamily::fb2);
  EXPECT_EQ(book_format_find("EPUB"), nullptr);
  EXPECT_TRUE(book_format_known("EPUB"));
  EXPECT_FALSE(book_format_known("exe"));
  EXPECT_EQ(book_format_find("azw")->family, FormatFamily::none);
  EXPECT_EQ(book_format_find("azw3")->family, FormatFamily::mobi);
}

TEST(BookRecord, RoleWordsRoundTrip) {
  for (ContributorRole role :
       {ContributorRole::author, ContributorRole::translator, ContributorRole::editor, ContributorRole::illustrator}) {
    EXPECT_EQ(contributor_role_parse(contributor_role_word(role)), role);
    EXPECT_TRUE(contributor_role_word_valid(contributor_role_word(role)));
  }
  EXPECT_EQ(contributor_role_parse("narrator"), ContributorRole::author);
  EXPECT_FALSE(contributor_role_word_valid("Author"));
}

}  // namespace
}  // namespace tarno::book

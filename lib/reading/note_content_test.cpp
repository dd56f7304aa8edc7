#include "reading/note_content.h"

#include <gtest/gtest.h>

namespace tarno::reading {
namespace {

Annotation note(std::string excerpt, std::string text, std::string chapter = "") {
  Annotation a;
  a.text_excerpt = std::move(excerpt);
  a.note = std::move(text);
  a.chapter = std::move(chapter);
  return a;
}

NoteBook sample() {
  NoteBook b;
  b.id = 7;
  b.uid = "u-1";
  b.title = "Dune";
  b.authors = {"Frank Herbert"};
  b.annotations = {note("Fear is the mind-killer.", "Litany", "One")};
  return b;
}

const std::string kBlockBody = "# Dune\n*Frank Herbert*\n\n## One\n\n> Fear is the mind-killer.\n\nLitany\n";

TEST(AnnotationsMarkdown, Sections) {
  struct Case {
    const char* name;
    std::vector<AnnotatedBook> books;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no annotations", {{"T", {"A"}, {}}}, ""},
      {"title lines joined, no authors", {{"A\r\nB", {}, {note("x", "")}}}, "# A  B\n\n> x\n"},
      {"chapter heading only when it changes",
       {{"T", {}, {note("a", "", "One"), note("b", "", " "), note("c", "", "One"), note("d", "", "Two")}}},
       "# T\n\n## One\n\n> a\n\n> b\n\n> c\n\n## Two\n\n> d\n"},
      {"excerpt lines quoted and trimmed",
       {{"T", {}, {note("first line\r\n\r\n  second  ", "")}}},
       "# T\n\n> first line\n> \n> second\n"},
      {"note only, and an empty annotation", {{"T", {}, {note(" ", " n "), note("", "")}}}, "# T\n\nn\n"},
      {"two books separated by a rule",
       {{"A", {"X", "Y"}, {note("a", "")}}, {"B", {}, {note("b", "")}}},
       "# A\n*X, Y*\n\n> a\n\n\n---\n\n# B\n\n> b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(annotations_markdown(c.books), c.expected);
  }
}

TEST(NoteValues, QuoteLinkTag) {
  EXPECT_EQ(yaml_quote("a\\b \"c\"\td"), "\"a\\\\b \\\"c\\\"d\"");
  EXPECT_EQ(wiki_link(" Ursula  K. [Le] Guin "), "[[Ursula K. Le Guin]]");
  EXPECT_EQ(wiki_link("[]#"), "[[]]");
  struct Case {
    const char* tag;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"#Science Fiction", "Science-Fiction"},
      {"a - b", "a--b"},
      {"##", std::nullopt},
      {" -x- ", "x"},
      {"tab\there", "tabhere"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(note_tag(c.tag), c.expected) << c.tag;
}

TEST(NoteFrontMatter, KeysInOrder) {
  NoteBook b = sample();
  b.series = "Dune";
  b.series_index = 2.5;
  b.isbn = "978";
  b.tags = {"#Sci Fi", "##"};
  b.status = "reading";
  b.rating = 8;
  EXPECT_EQ(note_front_matter(b, true, "aliases: x"),
            "---\ntitle: \"Dune\"\nauthors:\n  - \"[[Frank Herbert]]\"\nseries: \"[[Dune]]\"\nseries_index: 2.5\n"
            "isbn: \"978\"\ntags:\n  - \"Sci-Fi\"\nstatus: \"reading\"\nrating: 8\nhighlights_count: 1\n"
            "tarnobooks_id: 7\ntarnobooks_uid: \"u-1\"\naliases: x\n---\n\n");
  b.series_index = 3;
  b.rating = 0;
  EXPECT_NE(note_front_matter(b, false, "").find("series_index: 3\n"), std::string::npos);
  EXPECT_EQ(note_front_matter(b, false, "").find("rating"), std::string::npos);
  b.series.reset();
  EXPECT_EQ(note_front_matter(b, false, "").find("series"), std::string::npos);
  b.series = "S";
  b.series_index = 1e22;
  EXPECT_NE(note_front_matter(b, false, "").find("series_index: 10000000000000000000000\n"), std::string::npos);
}

TEST(NoteFileContent, NewNoteAndStableRewrite) {
  const NoteBook b = sample();
  const std::string block = std::string(kNoteStartMarker) + "\n" + "<!-- tarnobooks:uid=u-1 -->\n" + kBlockBody +
                            std::string(kNoteEndMarker) + "\n";
  EXPECT_EQ(note_file_content(std::nullopt, b, false, false), block);
  for (bool front : {false, true}) {
    SCOPED_TRACE(front);
    const std::string once = note_file_content(std::nullopt, b, front, false);
    EXPECT_EQ(note_file_content(once, b, front, false), once);
    std::string user = once + "\nMine after\n";
    user.insert(user.find(kNoteStartMarker), "Mine before\n\n");
    const std::string again = note_file_content(user, b, front, false);
    EXPECT_EQ(note_file_content(again, b, front, false), again);
    EXPECT_NE(again.find("Mine before"), std::string::npos);
    EXPECT_NE(again.find("Mine after"), std::string::npos);
    EXPECT_EQ(note_file_uid(again), "u-1");
  }
}

TEST(NoteFileContent, Splicing) {
  const NoteBook b = sample();
  const std::string block = note_file_content(std::nullopt, b, false, false);
  struct Case {
    const char* name;
    std::string existing;
    bool front;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no markers: appended after an empty line", "text", false, "text\n\n" + block},
      {"start without end: appended, old marker kept", "a\n<!-- tarnobooks:start -->\nold\n", false,
       "a\n<!-- tarnobooks:start -->\nold\n\n" + block},
      {"block replaced, one line break after it dropped",
       "a\n<!-- tarnobooks:start -->\nold\n<!-- tarnobooks:end -->\r\nz", false, "a\n" + block + "z"},
      {"empty file gets only the block even with front matter", "", true,
       note_file_content(std::nullopt, b, true, false).substr(note_front_matter(b, false, "").size())},
      {"unclosed front matter is not parsed", "---\ntitle: x\n", true,
       "---\ntitle: x\n\n" +
           note_file_content(std::nullopt, b, true, false).substr(note_front_matter(b, false, "").size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(note_file_content(c.existing, b, c.front, false), c.expected);
  }
}

TEST(NoteFileContent, FrontMatterKeepsUserKeys) {
  const NoteBook b = sample();
  const std::string old =
      "\xEF\xBB\xBF---\ntitle: \"Old\"\naliases:\n  - one\n\n  - two\nauthors:\n  - \"Someone\"\nmood: calm\n---\n\n"
      "Body\n";
  const std::string next = note_file_content(old, b, true, false);
  const std::string expected_front = note_front_matter(b, false, "aliases:\n  - one\n\n  - two\nmood: calm\n");
  ASSERT_EQ(next.substr(0, expected_front.size()), expected_front);
  EXPECT_EQ(next.find("Old"), std::string::npos);
  EXPECT_EQ(next.find("Someone"), std::string::npos);
  EXPECT_EQ(next.substr(expected_front.size(), 6), "Body\n\n");
  EXPECT_EQ(note_file_content(next, b, true, false), next);
  // A block found later gets a front matter; the blank prefix before it is dropped.
  const std::string bare = note_file_content(std::nullopt, b, false, false);
  const std::string added = note_file_content("\n \n" + bare, b, true, false);
  EXPECT_EQ(added.substr(0, 4), "---\n");
  EXPECT_EQ(note_file_uid(added), "u-1");
}

TEST(NoteFileUid, Sources) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"double quoted", "---\ntarnobooks_uid: \"abc\"\n---\n", "abc"},
      {"single quoted, CRLF", "\xEF\xBB\xBF---\r\ntarnobooks_uid: 'abc'\r\n...\r\n", "abc"},
      {"empty key falls back to block",
       "---\ntarnobooks_uid: \"\"\n---\n<!-- tarnobooks:start -->\n<!-- tarnobooks:uid=zz -->\n<!-- tarnobooks:end "
       "-->\n",
       "zz"},
      {"identity outside the block is not read", "<!-- tarnobooks:uid=zz -->\n<!-- tarnobooks:start -->\n",
       std::nullopt},
      {"identity after the end marker is not read",
       "<!-- tarnobooks:start -->\n<!-- tarnobooks:end -->\n<!-- tarnobooks:uid=zz -->\n", std::nullopt},
      {"nothing", "just text", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(note_file_uid(c.text), c.expected);
  }
  NoteBook b = sample();
  b.uid = " a-->b\t ";
  EXPECT_NE(note_file_content(std::nullopt, b, false, false).find("<!-- tarnobooks:uid=ab -->\n"), std::string::npos);
  EXPECT_NE(note_front_matter(b, false, "").find("tarnobooks_uid: \" a-->b \"\n"), std::string::npos);
}

}  // namespace
}  // namespace tarno::reading

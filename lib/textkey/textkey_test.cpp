#include <gtest/gtest.h>

#include <string>

#include "textkey/case.h"
#include "textkey/fold.h"
#include "textkey/lookalike.h"
#include "textkey/sort_key.h"

namespace tarno::textkey {
namespace {

struct FoldCase {
  const char* name;
  std::string input;
  std::string text;  // expected fold_text
  std::string key;   // expected fold_key
};

TEST(Fold, TextAndKeyTable) {
  const FoldCase cases[] = {
      {"empty", "", "", ""},
      {"latin accents", "ÉCOLE Ñandú", "ecole nandu", "école ñandú"},
      {"letters without decomposition", "Straße Ørsted", "straße ørsted", "straße ørsted"},
      {"decomposed e", "e\u0301", "e", "é"},
      {"q with acute has no precomposed form", "q\u0301", "q", "q"},
      {"two marks after a letter", "a\u0301\u0308", "a", "á" /* a lone mark is a separator */},
      {"sigma final and not", "ΟΔΥΣΣΕΥΣ", "οδυσσευσ", "οδυσσευσ"},
      {"io", "Ёлка", "елка", "елка"},
      {"short i stays", "й", "й", "й"},
      {"line feeds kept", "A\nB", "a\nb", "a b"},
      {"separators only", "  --  ", "  --  ", ""},
      {"key keeps accents", "Émile  Zola!", "emile  zola!", "émile zola"},
      {"hyphen", "Sci-Fi", "sci-fi", "sci fi"},
      {"russian phrase", "Ёжик в тумане", "ежик в тумане", "ежик в тумане"},
      {"dotted capital I", "İstanbul", "istanbul", "i stanbul"},
      {"vulgar fraction is numeric", "Vol. 2½", "vol. 2½", "vol 2½"},
      {"greek accent keeps base", "ά", "ά", "ά"},
      {"cjk unchanged", "三体", "三体", "三体"},
      {"invalid utf-8 replaced",
       std::string("a\xff"
                   "b"),
       "a\xEF\xBF\xBD"
       "b",
       "a b"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fold_text(c.input), c.text);
    EXPECT_EQ(fold_key(c.input), c.key);
  }
}

TEST(Case, UnicodeLowerTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string lower;
  };
  const Case cases[] = {
      {"ascii", "EPUB Book", "epub book"},
      {"accented", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},        // ÉTÉ
      {"dotted capital I is root-locale", "\xC4\xB0", "i\xCC\x87"},  // İ -> i + dot above
      {"capital I stays dotted", "MOBI", "mobi"},
      {"final sigma", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // ΟΣ -> ος
      {"broken byte", "A\xFF", "a\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode_lower(c.input), c.lower);
  }
}

TEST(Lookalike, KeyTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string key;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"plain", "Kindle", "kindle"},
      {"greek capital kappa", "\u039Aindle", "kindle"},
      {"full width", "ＫＩＮＤＬＥ", "kindle"},
      {"zeros and space", "B00k Club", "bookclub"},
      {"greek rho and cyrillic o", "\u03A1\u043Ecket", "pocket"},
      {"accents and hyphen", "Émile-Zola", "emilezola"},
      {"punctuation and emoji", "!!! 🙂 ---", ""},
      {"cyrillic capital en looks like h", "\u041D", "h"},
      {"cyrillic small en looks like n", "\u043D", "n"},
      {"other digits stay", "A1b2", "a1b2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookalike_key(c.input), c.key);
  }
  EXPECT_EQ(lookalike_letters("Ａ-0 b"), "aob");
}

TEST(SortKey, OrderAndEquality) {
  const SortCollator en = sort_collator_new("en");
  EXPECT_LT(sort_key(en, "Book 2"), sort_key(en, "Book 10"));
  EXPECT_EQ(sort_key(en, "apple"), sort_key(en, "Apple"));
  EXPECT_NE(sort_key(en, "resume"), sort_key(en, "résumé"));
  EXPECT_EQ(sort_key(en, "Ёлка"), sort_key(en, "Елка"));
  EXPECT_EQ(sort_key(en, "  Dune\t"), sort_key(en, "Dune"));
  EXPECT_LT(sort_key(en, "Dune"), sort_key(en, "Dune Messiah"));
  EXPECT_LT(sort_key(en, "apple"), sort_key(en, "banana"));
}

TEST(SortKey, TagsAndFallbacks) {
  struct Case {
    const char* name;
    const char* tag;
    const char* first;  // sorts before `second` under this tag
    const char* second;
  };
  const Case cases[] = {
      {"swedish orders a-ring after z", "sv", "z", "å"},
      {"english orders a-ring with a", "en", "å", "z"},
      {"numeric even when the tag switches it off", "en-u-kn-false", "2", "10"},
      {"tag that does not parse falls back to root", "not a tag!", "a", "b"},
      {"empty tag", "", "a", "b"},
      {"german phonebook", "de-u-co-phonebk", "ae", "af"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SortCollator collator = sort_collator_new(c.tag);
    EXPECT_EQ(collator.tag(), c.tag);
    EXPECT_LT(sort_key(collator, c.first), sort_key(collator, c.second));
  }
  // In the German phone book "ä" sorts as "ae".
  const SortCollator phonebook = sort_collator_new("de-u-co-phonebk");
  EXPECT_LT(sort_key(phonebook, "ä"), sort_key(phonebook, "af"));
}

TEST(SortKey, AuthorSortForm) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"one comma", "Tolkien, J. R. R.", "Tolkien J. R. R."},
      {"words", "J. R. R. Tolkien", "Tolkien J. R. R."},
      {"suffix", "Martin Luther King Jr.", "King Martin Luther Jr."},
      {"two commas take the word path", "Smith, John, Jr.", "John, Smith, Jr."},
      {"nothing after the comma", "Tolkien,", "Tolkien,"},
      {"suffix alone", "Jr.", "Jr."},
      {"russian suffix", "Пётр Иванов мл.", "Иванов Пётр мл."},
      {"trimmed", "  Plato  ", "Plato"},
      {"only spaces", "   ", ""},
      {"suffix case ignored", "John Smith III", "Smith John III"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(author_sort_form(c.input), c.expected);
  }
}

TEST(SortKey, CollatorsAgree) {
  EXPECT_TRUE(collators_agree(sort_collator_new("en"), sort_collator_new("en")));
  EXPECT_TRUE(collators_agree(sort_collator_new("en"), sort_collator_new("en-GB")));
  EXPECT_FALSE(collators_agree(sort_collator_new("en"), sort_collator_new("sv")));
}

TEST(SortKey, DataVersionNamesIcu) {
  const std::string& version = collation_data_version();
  EXPECT_EQ(version.rfind("2.4.0+icu-", 0), 0u) << version;
  EXPECT_GT(version.size(), std::string("2.4.0+icu-").size());
}

}  // namespace
}  // namespace tarno::textkey

#include "records/write_meta.h"

#include <cstring>

#include <gtest/gtest.h>

#include "records/book_record.h"
#include "records/book_record_test_support.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::LibraryFixture;

// Counts the column checks a connection runs; refuses them while `refuse`.
struct CheckWatch {
  int checks = 0;
  bool refuse = false;

  static int on_trace(unsigned, void* self, void* statement, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (text != nullptr && std::strstr(text, "pragma_table_info") != nullptr) ++static_cast<CheckWatch*>(self)->checks;
    return 0;
  }
  static int on_authorize(void* self, int action, const char* table, const char*, const char*, const char*) {
    const bool check = action == SQLITE_READ && table != nullptr && std::strcmp(table, "pragma_table_info") == 0;
    return check && static_cast<CheckWatch*>(self)->refuse ? SQLITE_DENY : SQLITE_OK;
  }
  void attach(sql::Database& db) {
    sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &CheckWatch::on_trace, this);
    sqlite3_set_authorizer(db.get(), &CheckWatch::on_authorize, this);
  }
  static void detach(sql::Database& db) {
    sqlite3_trace_v2(db.get(), 0, nullptr, nullptr);
    sqlite3_set_authorizer(db.get(), nullptr, nullptr);
  }
};

BookMeta meta_rated(std::string title, int rating) {
  BookMeta meta;
  meta.title = std::move(title);
  meta.rating = rating;
  return meta;
}

// The rating column is checked once per connection; a check that fails is an
// error and writes nothing, never a rating quietly left out.
TEST(WriteBookMeta, RatingColumnCheckedOnceAndFailingLoudly) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t id = fx.add_book("Dune");
  CheckWatch watch;
  watch.attach(fx.db());
  struct Case {
    const char* name;
    bool refuse;
    int rating;
    bool ok;
    int checks_after;  // checks run on this connection so far
    std::int64_t stored_rating;
  };
  const Case cases[] = {
      {"check refused: error, nothing written", true, 6, false, 0, -1},
      {"check allowed: checked and written", false, 8, true, 2, 8},
      {"second write: no check again", false, 4, true, 2, 4},
      {"later refusal changes nothing: answer kept", true, 2, true, 2, 2},
  };
  BookMeta stored = meta_rated("Dune", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch.refuse = c.refuse;
    const BookMeta edited = meta_rated("Dune", c.rating);
    auto written = write_book_meta(fx.db(), id, stored, edited, false, std::nullopt);
    EXPECT_EQ(written.has_value(), c.ok);
    if (!written) {
      EXPECT_EQ(written.error().kind, LibraryErrorKind::internal) << written.error().display();
    }
    EXPECT_EQ(watch.checks, c.checks_after);
    watch.refuse = false;
    EXPECT_EQ(fx.scalar(fmt::format("SELECT coalesce(rating, -1) FROM books WHERE id = {}", id)), c.stored_rating);
    if (written) stored = edited;
  }
  CheckWatch::detach(fx.db());
}

// Writing only the changed lists leaves a book exactly as rewriting every
// list does, and keeps the rows of the lists it leaves alone.
TEST(WriteBookMeta, ChangedListsOnlyMatchAFullRewrite) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  BookMeta base;
  base.title = "Dune";
  base.people = {{"Frank Herbert", "author", std::nullopt}, {"Ann Other", "translator", std::nullopt}};
  base.series = {{"Dune Chronicles", 1.0}};
  base.tags = {"classics", "fantasy"};
  base.languages = {"en", "de"};
  base.identifiers = {{"isbn", "9780441013593"}};
  struct Case {
    const char* name;
    void (*change)(BookMeta&);
  };
  const Case cases[] = {
      {"nothing", [](BookMeta&) {}},
      {"title only", [](BookMeta& m) { m.title = "Dune Messiah"; }},
      {"tag added", [](BookMeta& m) { m.tags.push_back("science fiction"); }},
      {"tag removed", [](BookMeta& m) { m.tags.erase(m.tags.begin()); }},
      {"tag in other case",
       [](BookMeta& m) {
         m.tags = {"Classics", "fantasy"};
       }},
      {"tags cleared", [](BookMeta& m) { m.tags.clear(); }},
      {"people swapped", [](BookMeta& m) { std::swap(m.people[0], m.people[1]); }},
      {"series index", [](BookMeta& m) { m.series[0].index = 2.0; }},
      {"languages reordered",
       [](BookMeta& m) {
         m.languages = {"de", "en"};
       }},
      {"identifier",
       [](BookMeta& m) {
         m.identifiers = {{"isbn", "9780441172719"}};
       }},
  };
  auto read = [&](std::int64_t id) {
    auto meta = read_book_meta(fx.db(), id);
    EXPECT_TRUE(meta.has_value());
    return meta ? *meta : BookMeta{};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t partial = fx.add_book("Dune");
    const std::int64_t full = fx.add_book("Dune");
    for (std::int64_t id : {partial, full})
      ASSERT_TRUE(write_book_meta(fx.db(), id, read(id), base, false, std::nullopt));
    // A stored gap in the positions shows whether the author rows were rewritten.
    fx.exec(fmt::format("UPDATE book_authors SET position = position + 5 WHERE book_id = {}", partial));
    BookMeta edited = base;
    c.change(edited);
    const BookMeta stored = read(partial);
    ASSERT_TRUE(write_book_meta(fx.db(), partial, stored, edited, false, std::nullopt, LinkWrite::changed));
    ASSERT_TRUE(write_book_meta(fx.db(), full, read(full), edited, false, std::nullopt));
    const BookMeta got = read(partial);
    EXPECT_TRUE(book_meta_equal(got, read(full)));
    EXPECT_EQ(got.tags.size(), edited.tags.size());
    EXPECT_EQ(got.languages, edited.languages);
    const bool people_kept =
        stored.people.size() == edited.people.size() && stored.people[0].name == edited.people[0].name;
    EXPECT_EQ(fx.scalar(fmt::format("SELECT min(position) FROM book_authors WHERE book_id = {}", partial)),
              people_kept ? 5 : 0);
    EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM book_tags WHERE book_id = {}", partial)),
              static_cast<std::int64_t>(edited.tags.size()));
  }
}

}  // namespace
}  // namespace tarno::records

namespace tarno::records {
namespace {

// Two equal books, one written whole and one in its changed columns only:
// every column but the edit time ends equal, whatever the edit changes,
// including values the row holds in a form the metadata does not show (an
// untrimmed title, a stale match key, a rating of 0 from an old schema).
TEST(WriteBookMeta, ChangedColumnsLeaveTheSameRowAsAWholeWrite) {
  struct Case {
    const char* name;
    const char* setup;  // applied to both books before reading them
    void (*edit)(BookMeta&);
  };
  const Case cases[] = {
      {"nothing", "", [](BookMeta&) {}},
      {"title", "", [](BookMeta& m) { m.title = "  New title "; }},
      {"untrimmed stored title", "UPDATE books SET title = ' Old ' WHERE id IN (?1, ?2)", [](BookMeta&) {}},
      {"subtitle cleared", "UPDATE books SET subtitle = 'Sub' WHERE id IN (?1, ?2)",
       [](BookMeta& m) { m.subtitle = "  "; }},
      {"favourite and description", "",
       [](BookMeta& m) {
         m.favourite = true;
         m.description = "About";
       }},
      {"stale match key", "UPDATE books SET match_key = 'stale' WHERE id IN (?1, ?2)", [](BookMeta&) {}},
      {"rating", "", [](BookMeta& m) { m.rating = 7; }},
      {"stored rating 0", "PRAGMA ignore_check_constraints = ON; UPDATE books SET rating = 0 WHERE id IN (?1, ?2)",
       [](BookMeta&) {}},
      {"publisher and title sort", "",
       [](BookMeta& m) {
         m.publisher = "Pub";
         m.title_sort = "Old, The";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    const std::int64_t whole = fx.add_book("Old");
    const std::int64_t changed = fx.add_book("Old");
    if (std::strlen(c.setup) != 0) {
      std::string setup = c.setup;
      for (const auto& [from, to] : {std::pair{"?1", whole}, std::pair{"?2", changed}}) {
        setup.replace(setup.find(from), 2, std::to_string(to));
      }
      fx.exec(setup);
      fx.exec("PRAGMA ignore_check_constraints = OFF");
    }
    for (const auto& [id, links] : {std::pair{whole, LinkWrite::all}, std::pair{changed, LinkWrite::changed}}) {
      auto stored = read_book_meta(fx.db(), id);
      ASSERT_TRUE(stored.has_value());
      BookMeta edited = *stored;
      c.edit(edited);
      auto written = write_book_meta(fx.db(), id, *stored, edited, false, std::nullopt, links);
      ASSERT_TRUE(written.has_value()) << written.error().display();
    }
    const std::string columns =
        "quote(title) || quote(title_sort) || quote(subtitle) || quote(description) || quote(publisher) || "
        "quote(published) || quote(favourite) || quote(match_key) || quote(rating) || quote(revision) || "
        "quote(title_key)";
    EXPECT_EQ(fx.text(fmt::format("SELECT {} FROM books WHERE id = {}", columns, changed)),
              fx.text(fmt::format("SELECT {} FROM books WHERE id = {}", columns, whole)));
    EXPECT_EQ(fx.text(fmt::format("SELECT text FROM books_text WHERE id = {}", changed)),
              fx.text(fmt::format("SELECT text FROM books_text WHERE id = {}", whole)));
  }
}

}  // namespace
}  // namespace tarno::records

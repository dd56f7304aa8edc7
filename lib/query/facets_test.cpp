#include "query/facets.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "query/facets_pooled.h"
#include "query/query_test_support.h"
#include "store/test_folder.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::BookSpec;
using testing::QueryDb;

constexpr std::string_view kTrashed = "2024-05-05T00:00:00.000Z";

std::vector<std::string> names(const std::vector<FacetEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name + "=" + std::to_string(e.count));
  return out;
}

class FacetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = db.add_book(BookSpec{.title = "A", .favourite = true, .match_key = "k"});
    b = db.add_book(BookSpec{.title = "B", .match_key = "k"});
    c = db.add_book(BookSpec{.title = "C"});
    trashed = db.add_book(BookSpec{.title = "T", .trashed_at = std::string(kTrashed), .match_key = "k"});
    comic = db.add_book(BookSpec{.title = "Comic", .kind = "comic"});
    db.add_book(BookSpec{.title = "Old comic", .kind = "comic", .trashed_at = std::string(kTrashed)});
    db.add_author(a, "Doe, John");
    db.add_author(b, "Doe, John");
    db.add_author(b, "Martin Luther King Jr.", 1);
    db.add_author(trashed, "Zed Only");
    db.add_author(c, "Ed Editor", 0, "editor");
    db.exec(fmt::format(
        "INSERT INTO reading_state(book_id, status, progress, updated_at) VALUES ({0}, 'reading', 0.5, 'x'), "
        "({1}, 'finished', 1, 'x'), ({2}, 'unread', NULL, 'x');"
        "INSERT INTO series(id, name, sort, name_key) VALUES (1, 'Zeta', '', 'zeta'), (2, 'Alpha', NULL, 'alpha');"
        "INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 1, 1, 0), ({1}, 2, 1, 0);"
        "INSERT INTO tags(id, name, name_key) VALUES (1, 'beta', 'beta'), (2, 'Alpha', 'alpha');"
        "INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 1), ({1}, 1), ({1}, 2), ({3}, 2);"
        "INSERT INTO book_languages(book_id, code, position) VALUES ({0}, 'en', 0), ({1}, 'en', 0), ({1}, 'fr', 1);"
        "INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', '1'), ({0}, 'isbn', '2');"
        "UPDATE books SET description = 'd' WHERE id = {0}; UPDATE books SET description = '' WHERE id = {1};"
        "UPDATE books SET cover = 'c' WHERE id = {2}",
        a, b, c, trashed));
    db.add_file(a, "epub");
    db.add_file(a, "epub");
    db.add_file(b, "pdf");
    db.add_file(trashed, "mobi");
  }

  BookFacets build(std::vector<FacetSection> sections, BookKind kind = BookKind::book) {
    QueryContext context(db.db);
    auto facets = books_facets_build(context, sections, kind);
    EXPECT_TRUE(facets) << facets.error().display();
    return facets.value_or(BookFacets{});
  }

  QueryDb db;
  std::int64_t a = 0, b = 0, c = 0, trashed = 0, comic = 0;
};

TEST_F(FacetsTest, TotalsOfEachSpace) {
  struct Case {
    BookKind kind;
    FacetTotals want;
  };
  const std::vector<Case> cases = {
      {BookKind::book,
       {.all = 3,
        .trash = 1,
        .unread = 1,
        .reading = 1,
        .finished = 1,
        .set_aside = 0,
        .favourites = 1,
        .books_total = 3,
        .comics_total = 1,
        .total_across_spaces = 6}},
      {BookKind::comic,
       {.all = 1, .trash = 1, .unread = 1, .books_total = 3, .comics_total = 1, .total_across_spaces = 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(book_kind_word(c.kind));
    BookFacets f = build({FacetSection::totals, FacetSection::totals}, c.kind);
    ASSERT_TRUE(f.totals);
    EXPECT_EQ(*f.totals, c.want);
    EXPECT_FALSE(f.authors || f.duplicates || f.missing || f.collections);
  }
  auto json = book_facets_to_json(build({FacetSection::totals}));
  EXPECT_EQ(json["totals"]["setAside"], 0);
  EXPECT_EQ(json["totals"]["totalAcrossSpaces"], 6);
  EXPECT_FALSE(json.contains("authors"));
}

TEST_F(FacetsTest, ListsCountLiveItemsInCollationOrder) {
  BookFacets f = build({FacetSection::authors, FacetSection::series, FacetSection::tags, FacetSection::formats,
                        FacetSection::languages});
  ASSERT_TRUE(f.authors && f.series && f.tags && f.formats && f.languages);
  EXPECT_EQ(names(*f.authors), (std::vector<std::string>{"John Doe=2", "Ed Editor=1", "Martin Luther King Jr.=1"}));
  EXPECT_EQ((*f.authors)[0].sort, "Doe John");
  EXPECT_EQ((*f.authors)[2].sort, "King Martin Luther Jr.");
  EXPECT_EQ(names(*f.series), (std::vector<std::string>{"Zeta=1", "Alpha=1"}));  // empty sort first
  EXPECT_EQ(names(*f.tags), (std::vector<std::string>{"Alpha=1", "beta=2"}));
  EXPECT_EQ(*f.formats, (std::vector<FacetValueCount>{{"epub", 1}, {"pdf", 1}}));
  EXPECT_EQ(*f.languages, (std::vector<FacetValueCount>{{"en", 2}, {"fr", 1}}));

  BookFacets comics = build({FacetSection::authors, FacetSection::formats, FacetSection::missing}, BookKind::comic);
  EXPECT_TRUE(comics.authors->empty());
  EXPECT_TRUE(comics.formats->empty());
  EXPECT_EQ(*comics.missing, (MissingCounts{1, 1, 1, 1, 1, 1}));
}

TEST_F(FacetsTest, MissingCountsMatchTheFilters) {
  BookFacets f = build({FacetSection::missing});
  ASSERT_TRUE(f.missing);
  // cover: a and b lack one (c has a stored cover); description: b (empty) and c;
  // series: only c has none; isbn: b, c; author role: c.
  EXPECT_EQ(*f.missing,
            (MissingCounts{.cover = 2, .description = 2, .series = 1, .isbn = 2, .author = 1, .language = 1}));
  for (MissingPart part : {MissingPart::cover, MissingPart::description, MissingPart::series, MissingPart::isbn,
                           MissingPart::author, MissingPart::language}) {
    SCOPED_TRACE(missing_part_word(part));
    QueryContext context(db.db);
    BookQuery query;
    query.filters.push_back(Filter{filter::Missing{part}});
    const std::int64_t listed = book_query_count(context, query).value();
    const MissingCounts& m = *f.missing;
    const std::int64_t counted[] = {m.cover, m.description, m.series, m.isbn, m.author, m.language};
    EXPECT_EQ(counted[static_cast<int>(part)], listed);
  }
}

TEST_F(FacetsTest, DuplicateCountSkipsDismissedPairs) {
  struct Case {
    std::string name;
    std::string setup;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"pair by match key", "", 2},
      {"pair dismissed", fmt::format("INSERT INTO not_duplicates VALUES ({}, {}, 'x')", a, b), 0},
      {"third book joins", fmt::format("UPDATE books SET match_key = 'k' WHERE id = {}", c), 3},
      {"book in two groups counts once",
       fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', 'x'), ({1}, 'isbn', 'x')", a, c),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup.empty()) db.exec(c.setup);
    EXPECT_EQ(build({FacetSection::duplicates}).duplicates, c.want);
  }
}

TEST_F(FacetsTest, CollectionsMarksAndSmartQueries) {
  const auto unplaced_b = db.add_collection("beta");
  const auto unplaced_a = db.add_collection("Alpha");
  const auto second = db.add_collection("zz second");
  const auto first = db.add_collection("zz first");
  const auto smart =
      db.add_collection("Smart", "smart", R"({"kind":"comic","trash":true,"filters":[{"kind":"favourite"}]})");
  const auto broken = db.add_collection("Broken", "smart", "not json");
  db.exec(fmt::format(
      "UPDATE collections SET position = 2 WHERE id = {0}; UPDATE collections SET position = 1 WHERE id = {1};"
      "UPDATE collections SET cloth = 9, glyph = 'heart' WHERE id = {2};"
      "UPDATE collections SET cloth = 0, glyph = 'Heart' WHERE id = {3};"
      "UPDATE collections SET cloth = 4 WHERE id = {4};"
      "INSERT INTO collection_books(collection_id, book_id) VALUES ({2}, {5}), ({2}, {6}), ({3}, {6})",
      second, first, unplaced_a, unplaced_b, smart, a, trashed));
  BookFacets f = build({FacetSection::collections});
  ASSERT_TRUE(f.collections && f.collection_marks && f.smart_collection_queries);
  EXPECT_EQ(names(*f.collections),
            (std::vector<std::string>{"zz first=0", "zz second=0", "Alpha=1", "beta=0", "Broken=0", "Smart=1"}));
  EXPECT_EQ(*f.collection_marks,
            (std::vector<CollectionMarkEntry>{{unplaced_a, std::nullopt, "heart"}, {smart, 4, std::nullopt}}));
  ASSERT_EQ(f.smart_collection_queries->size(), 2u);
  for (const SmartCollectionQuery& q : *f.smart_collection_queries) {
    if (q.id == broken) {
      EXPECT_FALSE(q.query.has_value());
    } else {
      ASSERT_TRUE(q.query.has_value());
      EXPECT_EQ(q.query->kind, BookKind::book);
      EXPECT_FALSE(q.query->trash);
    }
  }
  BookFacets comics = build({FacetSection::collections}, BookKind::comic);
  EXPECT_TRUE(comics.collections->empty());
}

TEST_F(FacetsTest, PooledReadersGiveTheSameFacets) {
  db.add_file(c, "epub", "same");
  db.add_file(comic, "cbz", "same");
  db.add_file(b, "epub", "shared");
  db.add_file(c, "pdf", "shared");
  db.exec(fmt::format("INSERT INTO not_duplicates VALUES ({}, {}, 'x')", a, b));
  db.add_collection("Faves", "smart", R"({"filters":[{"kind":"favourite"}]})");
  testing::TestFolder folder;
  std::filesystem::create_directories(folder / ".tarnobooks");
  db.exec(fmt::format("VACUUM INTO '{}'", (folder / ".tarnobooks" / "library.sqlite").string()));
  const auto pool = library_pool_new(folder.path());
  CollatorCache collators;
  const std::vector<FacetSection> every = {FacetSection::totals,  FacetSection::duplicates, FacetSection::authors,
                                           FacetSection::series,  FacetSection::tags,       FacetSection::collections,
                                           FacetSection::formats, FacetSection::languages,  FacetSection::missing};
  struct Case {
    std::string name;
    std::vector<FacetSection> sections;
    BookKind kind;
    std::size_t readers_held;  // taken before, so only the rest are idle
  };
  const std::vector<Case> cases = {
      {"every section", every, BookKind::book, 0},
      {"comics", every, BookKind::comic, 0},
      {"one idle reader", every, BookKind::book, ReaderPool::kMaxConnections - 1},
      {"duplicates alone", {FacetSection::duplicates}, BookKind::book, 0},
      {"no duplicates", {FacetSection::tags, FacetSection::missing}, BookKind::book, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PooledConnection> held;
    for (std::size_t i = 0; i < c.readers_held; ++i) held.push_back(library_pool_get(pool).value());
    auto pooled = books_facets_build_pooled(pool, &collators, c.sections, c.kind);
    ASSERT_TRUE(pooled) << pooled.error().display();
    const BookFacets single = build(c.sections, c.kind);
    EXPECT_EQ(book_facets_to_json(*pooled), book_facets_to_json(single));
    EXPECT_EQ(pooled->collection_marks, single.collection_marks);
    EXPECT_EQ(pooled->smart_collection_queries, single.smart_collection_queries);
  }
  EXPECT_EQ(build({FacetSection::duplicates}).duplicates, 2);  // b and c share a file; a and b are dismissed
}

TEST(FacetsPooled, NoLibraryIsAnError) {
  testing::TestFolder folder;
  CollatorCache collators;
  auto facets =
      books_facets_build_pooled(library_pool_new(folder.path()), &collators, {FacetSection::totals}, BookKind::book);
  ASSERT_FALSE(facets.has_value());
  EXPECT_EQ(facets.error().code(), "library.not_a_library");
}

// Lets a commit land after the calling thread's reader has begun to read
// and before any reader on another thread has: the first statement the
// calling thread runs inside an open read transaction commits `change`;
// every statement on another thread waits for that commit.
class CommitAmongReaders {
 public:
  explicit CommitAmongReaders(std::function<void()> change)
      : change_(std::move(change)), caller_(std::this_thread::get_id()) {}
  void watch(sql::Database& db) {
    sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &CommitAmongReaders::on_statement, this);
  }
  static void unwatch(sql::Database& db) { sqlite3_trace_v2(db.get(), 0, nullptr, nullptr); }
  bool committed() {
    std::lock_guard lock(mutex_);
    return committed_;
  }

 private:
  static int on_statement(unsigned, void* self, void* statement, void*) {
    auto* me = static_cast<CommitAmongReaders*>(self);
    sqlite3* db = sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement));
    std::unique_lock lock(me->mutex_);
    if (me->committed_) return 0;
    if (std::this_thread::get_id() != me->caller_) {
      me->others_started_ = true;
      me->changed_.notify_all();
      me->changed_.wait_for(lock, std::chrono::seconds(5), [me] { return me->committed_; });
      return 0;
    }
    // Inside BEGIN, after a statement has opened the read.
    if (sqlite3_get_autocommit(db) != 0 || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return 0;
    me->change_();
    me->committed_ = true;
    me->changed_.notify_all();
    // Give the other readers time to start before this one reads on.
    me->changed_.wait_for(lock, std::chrono::seconds(2), [me] { return me->others_started_; });
    return 0;
  }

  std::function<void()> change_;
  std::thread::id caller_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool others_started_ = false;
  bool committed_ = false;
};

// The sidebar's readers read one snapshot: a commit that lands while they
// work shows in no section, so totals and lists agree.
TEST(FacetsPooled, ReadersShareOneSnapshot) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO books(uid, title, added_at, modified_at) SELECT 'u' || i, 'T' || i, 'x', 'x' FROM n;"
      "INSERT INTO authors(id, name, name_key) VALUES (1, 'Ann Author', 'ann author');"
      "INSERT INTO book_authors(book_id, author_id, role, position) SELECT id, 1, 'author', 0 FROM books;"
      "INSERT INTO tags(id, name, name_key) VALUES (1, 'tag', 'tag');"
      "INSERT INTO book_tags(book_id, tag_id) SELECT id, 1 FROM books;"
      "INSERT INTO book_languages(book_id, code, position) SELECT id, 'en', 0 FROM books");
  const std::vector<FacetSection> sections = {FacetSection::totals, FacetSection::authors, FacetSection::tags,
                                              FacetSection::languages, FacetSection::missing};
  CollatorCache collators;
  QueryContext writer(fx.db());
  auto before = books_facets_build(writer, sections, BookKind::book);
  ASSERT_TRUE(before) << before.error().display();

  auto pool = fx.library().pool();
  CommitAmongReaders inject([&] {
    fx.exec(
        "INSERT INTO books(uid, title, added_at, modified_at) VALUES ('late', 'Late', 'x', 'x');"
        "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (last_insert_rowid(), 1, 'author', 0);"
        "INSERT INTO book_tags(book_id, tag_id) SELECT id, 1 FROM books WHERE uid = 'late';"
        "INSERT INTO book_languages(book_id, code, position) SELECT id, 'en', 0 FROM books WHERE uid = 'late'");
  });
  {
    std::vector<PooledConnection> warm;
    for (std::size_t i = 0; i < ReaderPool::kMaxConnections; ++i) warm.push_back(library_pool_get(pool).value());
    for (PooledConnection& reader : warm) inject.watch(reader.db());
  }
  auto pooled = books_facets_build_pooled(pool, &collators, sections, BookKind::book);
  {
    std::vector<PooledConnection> warm;
    for (std::size_t i = 0; i < ReaderPool::kMaxConnections; ++i) warm.push_back(library_pool_get(pool).value());
    for (PooledConnection& reader : warm) CommitAmongReaders::unwatch(reader.db());
  }
  ASSERT_TRUE(pooled) << pooled.error().display();
  ASSERT_TRUE(inject.committed());
  EXPECT_EQ(book_facets_to_json(*pooled), book_facets_to_json(*before));
}

// One reader always stays free for the book list, however idle the pool.
TEST(FacetsPooled, LeavesOneReaderFree) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.add_book("One");
  auto pool = fx.library().pool();
  CollatorCache collators;
  std::atomic<bool> stop{false};
  std::atomic<int> list_waits_failed{0};
  std::thread list([&] {
    while (!stop) {
      if (!library_pool_get(pool, std::chrono::milliseconds(0))) ++list_waits_failed;
    }
  });
  const std::vector<FacetSection> every = {FacetSection::totals,  FacetSection::duplicates, FacetSection::authors,
                                           FacetSection::series,  FacetSection::tags,       FacetSection::collections,
                                           FacetSection::formats, FacetSection::languages,  FacetSection::missing};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(books_facets_build_pooled(pool, &collators, every, BookKind::book));
  stop = true;
  list.join();
  EXPECT_EQ(list_waits_failed, 0);
}

}  // namespace
}  // namespace tarno::query

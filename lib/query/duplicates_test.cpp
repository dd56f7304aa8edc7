#include "query/duplicates.h"

#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "query/dismissed.h"
#include "query/query_test_support.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::BookSpec;
using testing::QueryDb;
constexpr auto kFile = DuplicateReason::same_file;
constexpr auto kIsbn = DuplicateReason::isbn;
constexpr auto kTitle = DuplicateReason::title_author;

TEST(DuplicateGrouping, TransitiveWeakestReasonOrderAndDismissed) {
  struct Case {
    std::string name;
    std::vector<SignalGroup> signals;
    NotDuplicatePairs dismissed;
    std::vector<SignalGroup> want;
    std::uint64_t dismissed_count;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, 0},
      {"same file", {{kFile, {1, 2}}}, {}, {{kFile, {1, 2}}}, 0},
      {"file and isbn keep the stronger", {{kFile, {2, 1}}, {kIsbn, {1, 2}}}, {}, {{kFile, {1, 2}}}, 0},
      {"linked only through a third book", {{kFile, {1, 2}}, {kTitle, {2, 3}}}, {}, {{kTitle, {1, 2, 3}}}, 0},
      {"isbn everywhere", {{kIsbn, {1, 2, 3}}, {kFile, {1, 2}}}, {}, {{kIsbn, {1, 2, 3}}}, 0},
      {"dismissed pair inside a group",
       {{kIsbn, {1, 3}}, {kIsbn, {2, 3}}, {kTitle, {1, 2}}},
       {{1, 2}},
       {{kTitle, {1, 2, 3}}},
       1},
      {"dismissed pair alone", {{kTitle, {1, 2}}}, {{1, 2}}, {}, 1},
      {"dismissed pair without a signal", {{kFile, {5, 6}}}, {{1, 2}}, {{kFile, {5, 6}}}, 0},
      {"largest id first",
       {{kFile, {1, 9}}, {kIsbn, {3, 4}}, {kTitle, {10, 2}}},
       {},
       {{kTitle, {2, 10}}, {kFile, {1, 9}}, {kIsbn, {3, 4}}},
       0},
      {"two dismissed sets", {{kTitle, {1, 2, 3, 4}}}, {{1, 2}, {3, 4}}, {{kTitle, {1, 2, 3, 4}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicateGrouping got = duplicate_groups_compute(c.dismissed, c.signals);
    EXPECT_EQ(got.groups, c.want);
    std::uint64_t books = 0;
    for (const auto& g : c.want) books += g.ids.size();
    EXPECT_EQ(got.books, books);
    EXPECT_EQ(got.dismissed, c.dismissed_count);
  }
}

std::vector<std::int64_t> id_range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

// Dismissed pairs of `book` with every other book in [first, last].
NotDuplicatePairs dismissed_against_all(std::int64_t book, std::int64_t first, std::int64_t last) {
  NotDuplicatePairs pairs;
  for (std::int64_t id = first; id <= last; ++id) {
    if (id != book) pairs.emplace(std::min(id, book), std::max(id, book));
  }
  return pairs;
}

TEST(DuplicateGrouping, LargeCandidateSetsFormGroups) {
  struct Case {
    std::string name;
    std::vector<SignalGroup> signals;
    NotDuplicatePairs dismissed;
    std::vector<SignalGroup> want;
    std::uint64_t dismissed_count;
    std::int64_t counted;  // duplicate_books_count
  };
  NotDuplicatePairs one_pair{{1, 2}};
  NotDuplicatePairs last_out = dismissed_against_all(5000, 1, 5000);
  NotDuplicatePairs sixty_out = dismissed_against_all(60, 1, 60);
  const std::vector<Case> cases = {
      {"5,000 books sharing a key", {{kTitle, id_range(1, 5000)}}, {}, {{kTitle, id_range(1, 5000)}}, 0, 5000},
      {"a dismissed pair inside", {{kTitle, id_range(1, 5000)}}, one_pair, {{kTitle, id_range(1, 5000)}}, 1, 5000},
      {"a book dismissed against all others",
       {{kTitle, id_range(1, 5000)}},
       last_out,
       {{kTitle, id_range(1, 4999)}},
       1,
       4999},
      {"a large set sharing one file",
       {{kFile, id_range(1, 60)}, {kTitle, id_range(1, 60)}},
       {},
       {{kFile, id_range(1, 60)}},
       0,
       60},
      {"a large isbn set with a file pair",
       {{kIsbn, id_range(1, 60)}, {kFile, {1, 2}}},
       {},
       {{kIsbn, id_range(1, 60)}},
       0,
       60},
      {"a large set split by dismissals keeps its reason",
       {{kIsbn, id_range(1, 60)}},
       sixty_out,
       {{kIsbn, id_range(1, 59)}},
       1,
       59},
      {"a large set joined to a small one",
       {{kFile, id_range(1, 60)}, {kFile, {60, 70}}},
       {},
       {{kTitle,
         [] {
           auto ids = id_range(1, 60);
           ids.push_back(70);
           return ids;
         }()}},
       0,
       61},
      {"a dismissed pair inside a large file set",
       {{kFile, id_range(1, 60)}},
       one_pair,
       {{kTitle, id_range(1, 60)}},
       1,
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicateGrouping got = duplicate_groups_compute(c.dismissed, c.signals);
    EXPECT_EQ(got.groups, c.want);
    std::uint64_t books = 0;
    for (const auto& g : c.want) books += g.ids.size();
    EXPECT_EQ(got.books, books);
    EXPECT_EQ(got.dismissed, c.dismissed_count);
    EXPECT_EQ(duplicate_books_count(c.dismissed, c.signals), c.counted);
  }
}

// Every pair of every set, the way the grouping is defined: the reference
// the linear grouping of large sets must agree with.
DuplicateGrouping groups_by_every_pair(const NotDuplicatePairs& dismissed, const std::vector<SignalGroup>& signals) {
  std::map<BookPair, DuplicateReason> reasons;
  std::map<BookPair, bool> dismissed_detected;
  std::map<std::int64_t, std::int64_t> parent;
  std::function<std::int64_t(std::int64_t)> find = [&](std::int64_t x) {
    auto [it, added] = parent.try_emplace(x, x);
    return it->second == x ? x : find(it->second);
  };
  std::map<std::int64_t, std::int64_t> dismissed_parent;
  std::function<std::int64_t(std::int64_t)> find_dismissed = [&](std::int64_t x) {
    auto [it, added] = dismissed_parent.try_emplace(x, x);
    return it->second == x ? x : find_dismissed(it->second);
  };
  for (const SignalGroup& g : signals) {
    for (std::int64_t a : g.ids) {
      for (std::int64_t b : g.ids) {
        if (a >= b) continue;
        if (dismissed.contains({a, b})) {
          const std::int64_t x = find_dismissed(a), y = find_dismissed(b);
          dismissed_parent[std::max(x, y)] = std::min(x, y);
          continue;
        }
        auto [it, added] = reasons.try_emplace({a, b}, g.reason);
        it->second = std::min(it->second, g.reason);
        const std::int64_t x = find(a), y = find(b);
        parent[std::max(x, y)] = std::min(x, y);
      }
    }
  }
  std::map<std::int64_t, std::vector<std::int64_t>> by_root;
  for (const auto& [id, up] : parent) by_root[find(id)].push_back(id);
  DuplicateGrouping out;
  for (auto& [root, ids] : by_root) {
    DuplicateReason weakest = kFile;
    for (std::int64_t a : ids) {
      for (std::int64_t b : ids) {
        if (a >= b) continue;
        auto it = reasons.find({a, b});
        weakest = std::max(weakest, it == reasons.end() ? kTitle : it->second);
      }
    }
    out.books += ids.size();
    out.groups.push_back(SignalGroup{weakest, ids});
  }
  std::stable_sort(out.groups.begin(), out.groups.end(),
                   [](const SignalGroup& a, const SignalGroup& b) { return a.ids.back() > b.ids.back(); });
  std::set<std::int64_t> roots;
  for (const auto& [id, up] : dismissed_parent) roots.insert(find_dismissed(id));
  out.dismissed = roots.size();
  return out;
}

TEST(DuplicateGrouping, LargeSetsAgreeWithEveryPair) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<SignalGroup> signals;
    const int sets = 1 + static_cast<int>(random() % 5);
    for (int k = 0; k < sets; ++k) {
      const std::size_t size = k % 2 == 0 ? 51 + random() % 20 : 2 + random() % 5;
      std::set<std::int64_t> ids;
      while (ids.size() < size) ids.insert(1 + static_cast<std::int64_t>(random() % 90));
      signals.push_back(SignalGroup{static_cast<DuplicateReason>(random() % 3), {ids.begin(), ids.end()}});
    }
    NotDuplicatePairs dismissed;
    const int pairs = static_cast<int>(random() % 200);
    for (int i = 0; i < pairs; ++i) {
      const auto a = 1 + static_cast<std::int64_t>(random() % 90);
      const auto b = 1 + static_cast<std::int64_t>(random() % 90);
      if (a != b) dismissed.emplace(std::min(a, b), std::max(a, b));
    }
    if (round % 4 == 0) {  // one book dismissed against all: it leaves its sets
      NotDuplicatePairs all = dismissed_against_all(45, 1, 90);
      dismissed.insert(all.begin(), all.end());
    }
    const DuplicateGrouping want = groups_by_every_pair(dismissed, signals);
    const DuplicateGrouping got = duplicate_groups_compute(dismissed, signals);
    EXPECT_EQ(got.groups, want.groups);
    EXPECT_EQ(got.books, want.books);
    EXPECT_EQ(got.dismissed, want.dismissed);
    EXPECT_EQ(duplicate_books_count(dismissed, signals), static_cast<std::int64_t>(want.books));
  }
}

TEST(DuplicateGrouping, SourceFolder) {
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"/home/a/Books/x.epub", "/home/a/Books"},
                                         {"/x.epub", ""},
                                         {"x.epub", std::nullopt},
                                         {"", std::nullopt},
                                         {"C:\\Books\\x.epub", "C:\\Books"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(origin_source_folder(c.path), c.want);
  }
}

class DuplicateSignals : public ::testing::Test {
 protected:
  std::int64_t book(const std::string& title, const std::string& kind = "book", bool trashed = false,
                    std::optional<std::string> key = std::nullopt) {
    BookSpec spec{.title = title, .kind = kind, .match_key = key};
    if (trashed) spec.trashed_at = "2024-03-03T00:00:00.000Z";
    return db.add_book(spec);
  }
  void isbn(std::int64_t id, const std::string& value) {
    db.exec(fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({}, 'isbn', '{}')", id, value));
  }
  QueryDb db;
};

TEST_F(DuplicateSignals, ReadsLiveBooksOfTheSpaceAndCrowdedKeys) {
  const auto a = book("A");
  const auto b = book("B");
  const auto trashed = book("T", "book", true);
  const auto comic = book("C", "comic");
  db.add_file(a, "epub", "h1");
  db.add_file(b, "epub", "h1");
  db.add_file(trashed, "epub", "h2");
  db.add_file(a, "pdf", "h2");
  db.add_file(comic, "cbz", "h1");
  isbn(a, "978");
  isbn(b, "978");
  for (int i = 0; i < 51; ++i) book(fmt::format("K{}", i), "book", false, "crowded|key");
  std::vector<std::int64_t> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(book(fmt::format("F{}", i), "book", false, "fifty|key"));

  QueryContext context(db.db);
  auto signals = duplicate_signal_groups_read(context, BookKind::book);
  ASSERT_TRUE(signals) << signals.error().display();
  ASSERT_EQ(signals->size(), 4u);
  EXPECT_EQ((*signals)[0].reason, kFile);
  EXPECT_EQ((*signals)[1], (SignalGroup{kIsbn, {a, b}}));
  EXPECT_EQ((*signals)[2].reason, kTitle);
  EXPECT_EQ((*signals)[2].ids.size(), 51u);  // a crowded key is a candidate set all the same
  EXPECT_EQ((*signals)[3].reason, kTitle);
  EXPECT_EQ((*signals)[3].ids.size(), 50u);
  std::vector<std::int64_t> file_ids = (*signals)[0].ids;
  std::sort(file_ids.begin(), file_ids.end());
  EXPECT_EQ(file_ids, (std::vector<std::int64_t>{a, b}));

  auto comics = duplicate_signal_groups_read(context, BookKind::comic);
  ASSERT_TRUE(comics);
  EXPECT_TRUE(comics->empty());
}

TEST_F(DuplicateSignals, WithoutKindColumnComicsHaveNothing) {
  const auto a = book("A", "book", false, "k");
  const auto b = book("B", "book", false, "k");
  db.exec(fmt::format("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES ({}, {}, 'x')", a, b));
  for (const std::string& name : [&] {
         std::vector<std::string> out;
         auto st = db.db.prepare(
             "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'books' "
             "AND sql LIKE '%kind%'");
         while (*st->step()) out.push_back(st->column_text(0));
         return out;
       }()) {
    db.exec("DROP INDEX " + name);
  }
  auto dropped = db.db.exec("ALTER TABLE books DROP COLUMN kind");
  if (!dropped) GTEST_SKIP() << "schema keeps the kind column: " << dropped.error().message;
  QueryContext context(db.db);
  EXPECT_TRUE(duplicate_signal_groups_read(context, BookKind::comic).value().empty());
  EXPECT_TRUE(not_duplicate_pairs_read(context, BookKind::comic).value().empty());
  EXPECT_EQ(not_duplicate_pairs_read(context, BookKind::book).value().size(), 1u);
  EXPECT_EQ(duplicate_signal_groups_read(context, BookKind::book).value(),
            (std::vector<SignalGroup>{{kTitle, {a, b}}}));
}

TEST_F(DuplicateSignals, MembersOrderDerivedSourceAndCalibre) {
  const auto old_book = db.add_book(BookSpec{.title = "Old", .added_at = "2023-01-01T00:00:00.000Z"});
  const auto newer = db.add_book(BookSpec{.title = "New", .added_at = "2024-01-01T00:00:00.000Z"});
  const auto same_time = db.add_book(BookSpec{.title = "Same", .added_at = "2024-01-01T00:00:00.000Z"});
  const auto original = db.add_file(newer, "epub", "s1");
  const auto kepub = db.add_file(newer, "kepub", "s2");
  const auto mobi = db.add_file(newer, "mobi", "s3");
  db.exec(fmt::format(
      "UPDATE files SET derived_from = {0} WHERE id IN ({1}, {2});"
      "UPDATE files SET origin_path = '/in/box/a.epub' WHERE id = {0};"
      "INSERT INTO calibre_books(library_key, calibre_uuid, book_id, migrated_at) VALUES ('l', 'u', {3}, 'x')",
      original, kepub, mobi, same_time));
  QueryContext context(db.db);
  auto groups = duplicate_members_fill(context, {{kIsbn, {same_time, newer, 999, old_book}}});
  ASSERT_TRUE(groups) << groups.error().display();
  ASSERT_EQ(groups->size(), 1u);
  const DuplicateGroup& g = (*groups)[0];
  EXPECT_EQ(g.reason, kIsbn);
  ASSERT_EQ(g.books.size(), 3u);
  EXPECT_EQ(g.books[0].book.id, old_book);
  EXPECT_EQ(g.books[1].book.id, newer);
  EXPECT_EQ(g.books[2].book.id, same_time);
  EXPECT_EQ(g.books[1].derived, (std::vector<std::string>{"kepub", "mobi"}));
  EXPECT_EQ(g.books[1].source, "/in/box");
  EXPECT_FALSE(g.books[0].source.has_value());
  EXPECT_TRUE(g.books[2].calibre);
  EXPECT_FALSE(g.books[1].calibre);
}

TEST(DuplicateList, ThousandGroupCapAndDismissals) {
  testing::LibraryFixture fixture;
  ASSERT_TRUE(fixture.ok());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 2002; ++i) ids.push_back(fixture.add_book(fmt::format("B{}", i)));
  fixture.exec("UPDATE books SET match_key = 'k' || ((id - (SELECT min(id) FROM books)) / 2)");
  auto list = duplicate_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->total, 1001u);
  EXPECT_EQ(list->books, 2002u);
  ASSERT_EQ(list->groups.size(), 1000u);
  EXPECT_EQ(list->groups.front().books.back().book.id, ids.back());
  EXPECT_EQ(list->groups.back().books.front().book.id, ids[2]);  // the group of ids[0], ids[1] is cut

  UndoHistory history;
  auto dismissed = not_duplicates_dismiss(fixture.library(), history, {ids[1], ids[0], ids[1]});
  ASSERT_TRUE(dismissed) << dismissed.error().display();
  auto after = duplicate_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total, 1000u);
  EXPECT_EQ(after->dismissed, 1u);
  auto comics = duplicate_groups_list(fixture.library(), BookKind::comic);
  ASSERT_TRUE(comics);
  EXPECT_EQ(comics->total, 0u);
}

// Through the library: a key shared by far more books than are linked pair by
// pair (the grouping test above takes 5,000; a library of them is slow to make).
TEST(DuplicateList, BooksSharingACrowdedKeyFormOneGroup) {
  testing::LibraryFixture fixture;
  ASSERT_TRUE(fixture.ok());
  constexpr std::size_t kBooks = 6 * kPairwiseSetMax;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < kBooks; ++i) ids.push_back(fixture.add_book(fmt::format("Untitled {}", i)));
  fixture.exec("UPDATE books SET match_key = 'untitled|'");
  auto list = duplicate_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->total, 1u);
  EXPECT_EQ(list->books, kBooks);
  ASSERT_EQ(list->groups.size(), 1u);
  EXPECT_EQ(list->groups[0].reason, kTitle);
  EXPECT_EQ(list->groups[0].books.size(), kBooks);

  // Dismissing two of them leaves the group whole (they stay linked through
  // the others) and counts one dismissed set.
  UndoHistory history;
  ASSERT_TRUE(not_duplicates_dismiss(fixture.library(), history, {ids[0], ids[1]}));
  auto after = duplicate_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->total, 1u);
  EXPECT_EQ(after->books, kBooks);
  EXPECT_EQ(after->dismissed, 1u);
}

}  // namespace
}  // namespace tarno::query

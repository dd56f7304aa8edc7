#include "query/collections.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::LibraryFixture;

TEST(CollectionName, TrimsNormalisesAndLimits) {
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> clean;  // none: refused
    std::string error;
  };
  const std::string e_acute = "e\xCC\x81";  // e + combining acute: one character after NFC
  const std::vector<Case> cases = {
      {"trimmed", "  To read\t", "To read", ""},
      {"nfc", "Caf" + e_acute, "Caf\xC3\xA9", ""},
      {"empty", "", std::nullopt, "empty collection name"},
      {"white space only", " \t\xE2\x80\x83 ", std::nullopt, "empty collection name"},
      {"500 characters", std::string(500, 'a'), std::string(500, 'a'), ""},
      {"500 after nfc", std::string(499, 'a') + e_acute, std::string(499, 'a') + "\xC3\xA9", ""},
      {"501 characters", std::string(501, 'a'), std::nullopt, "collection name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = validate_collection_name(c.input);
    if (c.clean) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, *c.clean);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), "library.invalid: " + c.error);
    }
  }
}

TEST(CollectionMark, KeepsOnlyValidClothAndGlyph) {
  struct Case {
    std::optional<std::int64_t> cloth;
    std::optional<std::string> glyph;
    CollectionMark want;
  };
  const std::vector<Case> cases = {
      {1, "heart", {1, "heart"}}, {8, "biography", {8, "biography"}},
      {0, "Heart", {}},           {9, "hearts", {}},
      {-3, std::nullopt, {}},     {std::nullopt, "art", {std::nullopt, "art"}},
      {5, "", {5, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph.value_or("-"));
    EXPECT_EQ(collection_mark_normalize(c.cloth, c.glyph), c.want);
  }
}

class CollectionsTest : public ::testing::Test {
 protected:
  std::int64_t revision(std::int64_t book) {
    return fixture.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  }
  std::vector<std::int64_t> members(std::int64_t collection) {
    return collection_members_read(fixture.library(), collection).value().value();
  }
  LibraryFixture fixture;
  UndoHistory history;
};

TEST_F(CollectionsTest, CreateAndRead) {
  auto a = collection_create(fixture.library(), "  Shelf ", false);
  auto b = collection_create(fixture.library(), "Shelf", true);
  ASSERT_TRUE(a && b);
  auto ra = collection_get(fixture.db(), *a).value().value();
  auto rb = collection_get(fixture.db(), *b).value().value();
  EXPECT_EQ(ra.name, "Shelf");
  EXPECT_EQ(ra.kind, "manual");
  EXPECT_FALSE(ra.comic);
  EXPECT_TRUE(rb.comic);
  EXPECT_NE(ra.uid, rb.uid);
  EXPECT_EQ(ra.uid.size(), 32u);
  EXPECT_EQ(ra.created_at.size(), 24u);
  EXPECT_FALSE(ra.query || ra.position || ra.cloth || ra.glyph);
  EXPECT_TRUE(fixture.library().archive_needs_writing);
  EXPECT_FALSE(collection_get(fixture.db(), 999).value().has_value());
  EXPECT_FALSE(collection_members_read(fixture.library(), 999).value().has_value());
  EXPECT_TRUE(members(*a).empty());

  auto bad = collection_create(fixture.library(), "   ", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "empty collection name");
  library_set_read_only(fixture.library(), "test");
  auto ro = collection_create(fixture.library(), "x", false);
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().kind, LibraryErrorKind::read_only);
}

TEST_F(CollectionsTest, AddRemoveAndRevisions) {
  const auto one = fixture.add_book("One");
  const auto two = fixture.add_book("Two");
  const auto comic = fixture.add_book("Comic");
  fixture.exec(fmt::format("UPDATE books SET kind = 'comic' WHERE id = {}", comic));
  const auto shelf = collection_create(fixture.library(), "Shelf", false).value();

  auto added = collection_books_add(fixture.library(), history, shelf, {two, one, two, 999});
  ASSERT_TRUE(added) << added.error().display();
  ASSERT_EQ(added->changed.size(), 2u);
  EXPECT_EQ(added->changed[0].book_id, two);
  EXPECT_EQ(added->changed[0].revision, 2);
  EXPECT_EQ(added->command, 1u);
  EXPECT_EQ(history.undo.back().action, UndoAction::collection_add);
  EXPECT_EQ(history.undo.back().books.size(), 2u);
  EXPECT_EQ(members(shelf), (std::vector<std::int64_t>{one, two}));

  struct Case {
    std::string name;
    std::vector<std::int64_t> books;
    bool remove;
    std::string error;  // empty: success without any change
  };
  const std::vector<Case> cases = {
      {"already members", {one, two}, false, ""},
      {"empty list", {}, false, ""},
      {"no book exists", {998, 999}, false, "library.book_not_found"},
      {"a comic among books",
       {one, comic},
       false,
       "library.invalid: cannot add books and comics to the same collection"},
      {"remove a non-member", {comic}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t entries = history.undo.size();
    auto got = c.remove ? collection_books_remove(fixture.library(), history, shelf, c.books)
                        : collection_books_add(fixture.library(), history, shelf, c.books);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_TRUE(got->changed.empty());
      EXPECT_FALSE(got->command.has_value());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), c.error);
    }
    EXPECT_EQ(history.undo.size(), entries);
    EXPECT_EQ(revision(one), 2);
    EXPECT_EQ(revision(comic), 1);
    EXPECT_EQ(members(shelf), (std::vector<std::int64_t>{one, two}));
  }

  auto removed = collection_books_remove(fixture.library(), history, shelf, {one});
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->changed.size(), 1u);
  EXPECT_EQ(revision(one), 3);
  EXPECT_EQ(members(shelf), (std::vector<std::int64_t>{two}));
}

TEST_F(CollectionsTest, SmartAndMissingCollectionsRefuseMembers) {
  const auto book = fixture.add_book("One");
  fixture.exec(
      "INSERT INTO collections(id, uid, name, kind, query, created_at) VALUES (50, 'u50', 'S', 'smart', '{}', 'x')");
  struct Case {
    std::int64_t id;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{50, "library.invalid: smart collection"}, {77, "library.invalid: no such collection"}}) {
    SCOPED_TRACE(c.id);
    auto add = collection_books_add(fixture.library(), history, c.id, {book});
    auto remove = collection_books_remove(fixture.library(), history, c.id, {book});
    ASSERT_FALSE(add || remove);
    EXPECT_EQ(add.error().display(), c.error);
    EXPECT_EQ(remove.error().display(), c.error);
  }
  auto deleted = collection_delete(fixture.library(), history, 50);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(deleted->command, 1u);
  EXPECT_TRUE(history.undo.back().books.empty());
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM collections"), 0);
}

TEST_F(CollectionsTest, DeleteKeepsWhatUndoNeeds) {
  const auto a = fixture.add_book("A");
  const auto b = fixture.add_book("B");
  const auto c = fixture.add_book("C");
  fixture.exec(fmt::format("UPDATE books SET trashed_at = '2024-02-02T00:00:00.000Z' WHERE id = {}", c));
  const auto shelf = collection_create(fixture.library(), "Shelf", false).value();
  fixture.exec(fmt::format("UPDATE collections SET cloth = 3, glyph = 'star' WHERE id = {}", shelf));
  ASSERT_TRUE(collection_books_add(fixture.library(), history, shelf, {a, b, c}));
  const CollectionRecord record = collection_get(fixture.db(), shelf).value().value();

  auto deleted = collection_delete(fixture.library(), history, shelf);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(deleted->changed.size(), 3u);
  for (auto id : {a, b, c}) EXPECT_EQ(revision(id), 3);
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM collection_books"), 0);
  const UndoEntry& entry = history.undo.back();
  EXPECT_EQ(entry.action, UndoAction::collection_delete);
  EXPECT_EQ(entry.books.size(), 3u);
  ASSERT_EQ(entry.steps.size(), 1u);
  const auto& step = std::get<undo_step::CollectionChanged>(entry.steps[0]);
  EXPECT_EQ(step.collection_id, shelf);
  EXPECT_EQ(step.before, collection_record_to_json(record));
  EXPECT_EQ((*step.before)["glyph"], "star");
  EXPECT_FALSE(step.after.has_value());
  EXPECT_EQ(entry.books[0].before.collections, (std::vector<std::int64_t>{shelf}));

  auto again = collection_delete(fixture.library(), history, shelf);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "library.invalid: no such collection");
}

}  // namespace
}  // namespace tarno::query

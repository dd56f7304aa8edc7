#include "undo/book_change_apply.h"

#include <functional>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

using testing::LibraryFixture;
using Edit = std::function<void(BookSnapshot&)>;

struct Book {
  LibraryFixture fx;
  std::int64_t id = 0;
  Book() {
    id = fx.add_book("Title");
    fx.exec(
        "INSERT INTO collections(id, uid, name, kind, created_at) VALUES (1, 'c1', 'A', 'manual', 'T'), "
        "(2, 'c2', 'B', 'manual', 'T')");
    fx.exec(
        "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES (10, 'f10', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 'x', 'T'), "
        "(11, 'f11', 1, 'pdf', 'a.pdf', 'a.pdf', 'a', 1, 1, 'x', 'T')");
  }
  BookSnapshot snapshot() {
    auto snap = book_snapshot_read(fx.db(), id);
    EXPECT_TRUE(snap && *snap);
    return snap && *snap ? **snap : BookSnapshot{};
  }
  // Writes `s` as the book's present state through the applier itself: every
  // part differs between `s` and the stored state.
  void set(const BookSnapshot& s) {
    BookSnapshot now = snapshot();
    auto r = book_change_apply(fx.db(), BookStep{id, s, now}, now, false, std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
  }
  std::int64_t revision() { return fx.scalar("SELECT revision FROM books WHERE id = 1"); }
};

ReadingState state(ReadingStatus status, std::optional<std::string> opened) {
  ReadingState r;
  r.status = status;
  r.progress = 0.5;
  r.last_opened_at = std::move(opened);
  return r;
}

TEST(BookChangeApply, FieldWiseMerge) {
  struct Case {
    const char* name;
    Edit recorded;  // target -> left: what the recorded action did
    Edit since;     // left -> current: what happened afterwards
    Edit expected;  // target, adjusted: the state after applying
    bool writes = true;
    const char* meanwhile = nullptr;  // SQL run before applying
  };
  const Edit none = [](BookSnapshot&) {};
  const std::vector<Case> cases = {
      {"title back, later publisher kept", [](BookSnapshot& s) { s.meta.title = "Edited"; },
       [](BookSnapshot& s) { s.meta.publisher = "Later"; }, [](BookSnapshot& s) { s.meta.publisher = "Later"; }},
      {"title edited again is still set back", [](BookSnapshot& s) { s.meta.title = "Edited"; },
       [](BookSnapshot& s) { s.meta.title = "Again"; }, none},
      {"field already at target writes nothing", [](BookSnapshot& s) { s.meta.title = "Edited"; },
       [](BookSnapshot& s) { s.meta.title = "Title"; }, none, false},
      {"trash undone", [](BookSnapshot& s) { s.trashed_at = "2024-05-05T00:00:00.000Z"; }, none, none},
      {"trash undone on a book restored meanwhile writes nothing",
       [](BookSnapshot& s) { s.trashed_at = "2024-05-05T00:00:00.000Z"; },
       [](BookSnapshot& s) { s.trashed_at.reset(); }, none, false},
      {"collection put back into a deleted collection adds nothing", [](BookSnapshot& s) { s.collections = {2}; }, none,
       [](BookSnapshot& s) { s.collections = {2}; }, true, "DELETE FROM collections WHERE id = 1"},
      {"later opening kept when reading state undone",
       [](BookSnapshot& s) { s.reading = state(reading_status::finished, "2024-01-02T00:00:00.000Z"); },
       [](BookSnapshot& s) { s.reading->last_opened_at = "2025-01-01T00:00:00.000Z"; },
       [](BookSnapshot& s) { s.reading->last_opened_at = "2025-01-01T00:00:00.000Z"; }},
      {"positions of a removed file dropped",
       [](BookSnapshot& s) {
         s.positions = {{10, "new", 0.9, "T2"}};
       },
       none,
       [](BookSnapshot& s) {
         s.positions = {{11, "pdf", std::nullopt, "T1"}};
       },
       true, "DELETE FROM files WHERE id = 10"},
      {"only a person's sort differs: no change", [](BookSnapshot& s) { s.meta.people[0].sort = "Other, A"; }, none,
       none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    BookSnapshot target = book.snapshot();
    target.meta.people = {{"Ann", "author", std::nullopt}};
    target.reading = state(reading_status::reading, "2024-01-01T00:00:00.000Z");
    target.collections = {1, 2};
    target.positions = {{10, "old", 0.1, "T1"}, {11, "pdf", std::nullopt, "T1"}};
    book.set(target);
    target = book.snapshot();
    BookSnapshot left = target;
    c.recorded(left);
    book.set(left);
    BookSnapshot current = book.snapshot();
    c.since(current);
    book.set(current);
    if (c.meanwhile) book.fx.exec(c.meanwhile);
    current = book.snapshot();
    const std::int64_t revision = book.revision();

    auto applied = book_change_apply(book.fx.db(), BookStep{book.id, target, left}, current, false, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().display();
    BookSnapshot expected = target;
    c.expected(expected);
    const BookSnapshot got = book.snapshot();
    EXPECT_TRUE(book_meta_equal(got.meta, expected.meta)) << got.meta.title << " / " << got.meta.publisher.value_or("");
    EXPECT_EQ(got.trashed_at, expected.trashed_at);
    EXPECT_EQ(got.collections, expected.collections);
    EXPECT_EQ(got.reading, expected.reading);
    EXPECT_EQ(got.positions, expected.positions);
    EXPECT_EQ(book.revision() != revision, c.writes);
  }
}

TEST(BookChangeApply, ProvenanceFollowsTheChangedFields) {
  Book book;
  BookSnapshot target = book.snapshot();
  target.meta.identifiers = {{"isbn", "9780000000001"}};
  book.set(target);
  target = book.snapshot();
  target.provenance["title"] = ProvenanceEntry{"title", ProvenanceSource::file, std::nullopt, std::nullopt};
  target.provenance["identifiers"] =
      ProvenanceEntry{"identifiers", ProvenanceSource::calibre, std::nullopt, std::nullopt};
  BookSnapshot left = target;
  left.meta.title = "Edited";
  left.meta.favourite = true;
  left.meta.description = "About";
  left.meta.identifiers = {{"isbn", "9780000000002"}};
  book.set(left);
  book.fx.exec(
      "INSERT OR REPLACE INTO provenance(book_id, field, source) VALUES (1, 'title', 'user'), (1, 'description', "
      "'user'), (1, 'isbn', 'user'), (1, 'favourite', 'user')");
  const BookSnapshot current = book.snapshot();

  ASSERT_TRUE(book_change_apply(book.fx.db(), BookStep{1, target, left}, current, false, std::nullopt));
  // title and identifiers get target's rows; description and isbn lose theirs;
  // favourite's row is not touched.
  EXPECT_EQ(*book.fx.text("SELECT group_concat(field || '=' || source, ',') FROM "
                          "(SELECT field, source FROM provenance WHERE book_id = 1 ORDER BY field)"),
            "favourite=user,identifiers=calibre,title=file");
  EXPECT_FALSE(book.snapshot().meta.favourite);

  // An empty title fails with the writer's error.
  BookSnapshot empty = target;
  empty.meta.title = "  ";
  auto refused =
      book_change_apply(book.fx.db(), BookStep{1, empty, book.snapshot()}, book.snapshot(), false, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "library.invalid: empty title");
}

TEST(BookChangeApply, ReadingStateFromADeviceKeepsItsOrigin) {
  Book book;
  BookSnapshot target = book.snapshot();
  BookSnapshot left = target;
  target.reading = state(reading_status::finished, std::nullopt);
  target.reading->origin = ReadingOrigin{ReadingOriginKind::device, "kobo-1", "Kobo"};
  target.reading->started_at = "2024-01-01T00:00:00.000Z";
  ASSERT_TRUE(book_change_apply(book.fx.db(), BookStep{1, target, left}, book.snapshot(), false, std::nullopt));
  EXPECT_EQ(book.snapshot().reading, target.reading);
  // Undoing the state's creation deletes the row.
  ASSERT_TRUE(book_change_apply(book.fx.db(), BookStep{1, left, target}, book.snapshot(), false, std::nullopt));
  EXPECT_FALSE(book.snapshot().reading);
}

}  // namespace
}  // namespace tarno::undo

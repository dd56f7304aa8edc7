#include "query/collection_changes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::query {
namespace {

using ::tarno::testing::LibraryFixture;

struct Shelves : LibraryFixture {
  Shelves() {
    exec(
        "INSERT INTO collections(id, uid, name, kind, created_at) VALUES (1, 'u1', 'Shelf', 'manual', 'T'), "
        "(2, 'u2', 'Reading', 'smart', 'T')");
    exec(
        "UPDATE collections SET query = '{\"kind\":\"book\",\"trash\":false,\"filters\":[{\"kind\":\"favourite\"}],"
        "\"sort\":\"title\",\"reverse\":false}' WHERE id = 2");
  }
  std::string text(const std::string& query) {
    auto st = db().prepare(query);
    EXPECT_TRUE(st.has_value());
    auto row = st->step();
    EXPECT_TRUE(row && *row) << query;
    return st->column_is_null(0) ? "NULL" : st->column_text(0);
  }
};

BookQuery reading_query() {
  BookQuery query;
  query.filters.push_back(Filter{filter::Status{ReadingStatus::reading}});
  return query;
}

TEST(CollectionChanges, RenameAndMarkRecordOnlyRealChanges) {
  Shelves fx;
  auto& history = fx.library().undo();
  auto same = collection_rename(fx.library(), history, 1, "  Shelf ");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->command);
  auto renamed = collection_rename(fx.library(), history, 1, "shelf");
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_TRUE(renamed->command);
  EXPECT_TRUE(renamed->changed.empty());
  EXPECT_EQ(fx.scalar("SELECT revision FROM collections WHERE id = 1"), 2);
  auto marked = collection_mark_set(fx.library(), history, 1, 1, std::string("next"));
  ASSERT_TRUE(marked) << marked.error().display();
  EXPECT_TRUE(marked->command);
  auto again = collection_mark_set(fx.library(), history, 1, 1, std::string("next"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->command);
  EXPECT_EQ(fx.scalar("SELECT revision FROM collections WHERE id = 1"), 3);
  EXPECT_EQ(history.undo.size(), 2u);
  EXPECT_EQ(history.undo.back().action, records::UndoAction::collection_mark);
}

TEST(CollectionChanges, UnknownStoredMarkPartsStayUnlessReplaced) {
  Shelves fx;
  fx.exec("UPDATE collections SET cloth = 12, glyph = 'rocket' WHERE id = 1");
  auto cleared = collection_mark_set(fx.library(), fx.library().undo(), 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->command);
  auto replaced = collection_mark_set(fx.library(), fx.library().undo(), 1, 3, std::nullopt);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(fx.text("SELECT cloth || '|' || glyph FROM collections WHERE id = 1"), "3|rocket");
}

TEST(CollectionChanges, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<Result<UndoableOutcome>(Library&, UndoHistory&)> run;
    const char* message;
  };
  const Case cases[] = {
      {"rename unknown", [](Library& l, UndoHistory& h) { return collection_rename(l, h, 9, "x"); },
       "no such collection"},
      {"rename blank", [](Library& l, UndoHistory& h) { return collection_rename(l, h, 1, "  "); },
       "empty collection name"},
      {"rename 501 characters",
       [](Library& l, UndoHistory& h) { return collection_rename(l, h, 1, std::string(501, 'x')); },
       "collection name too long"},
      {"cloth 0", [](Library& l, UndoHistory& h) { return collection_mark_set(l, h, 1, 0, std::nullopt); },
       "no such cloth"},
      {"cloth 9", [](Library& l, UndoHistory& h) { return collection_mark_set(l, h, 1, 9, std::nullopt); },
       "no such cloth"},
      {"glyph capital",
       [](Library& l, UndoHistory& h) { return collection_mark_set(l, h, 1, std::nullopt, std::string("Star")); },
       "no such glyph"},
      {"glyph empty",
       [](Library& l, UndoHistory& h) { return collection_mark_set(l, h, 1, std::nullopt, std::string()); },
       "no such glyph"},
      {"mark unknown", [](Library& l, UndoHistory& h) { return collection_mark_set(l, h, 9, 1, std::nullopt); },
       "no such collection"},
      {"update manual",
       [](Library& l, UndoHistory& h) { return smart_collection_update(l, h, 1, "x", reading_query()); },
       "not a smart collection"},
      {"update with no rule",
       [](Library& l, UndoHistory& h) { return smart_collection_update(l, h, 2, "x", BookQuery{}); },
       "smart collection needs at least one rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shelves fx;
    auto out = c.run(fx.library(), fx.library().undo());
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().display().find(c.message), std::string::npos) << out.error().display();
    EXPECT_EQ(fx.scalar("SELECT sum(revision) FROM collections"), 2);
    EXPECT_TRUE(fx.library().undo().undo.empty());
  }
}

TEST(CollectionChanges, SmartCreateStoresNormalisedQueryInItsSpace) {
  Shelves fx;
  BookQuery query;
  query.trash = true;
  query.search = "  dune  ";
  auto made = smart_collection_create(fx.library(), fx.library().undo(), " Dune ", query, BookKind::comic, 2,
                                      std::string("star"));
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(made->command);
  EXPECT_EQ(fx.text(fmt::format("SELECT name || '|' || kind || '|' || book_kind || '|' || query || '|' || cloth || "
                                "'|' || glyph FROM collections WHERE id = {}",
                                made->id)),
            "Dune|smart|comic|{\"kind\":\"comic\",\"trash\":false,\"filters\":[],\"search\":\"dune\",\"sort\":"
            "\"title\",\"reverse\":false}|2|star");
  BookQuery blank;
  blank.search = "   ";
  auto refused = smart_collection_create(fx.library(), fx.library().undo(), "x", blank, std::nullopt, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("needs at least one rule"), std::string::npos);
}

TEST(CollectionChanges, SmartUpdateKeepsSpaceAndSkipsEqualRules) {
  Shelves fx;
  BookQuery favourite;
  favourite.kind = BookKind::comic;  // the collection stays in the book space
  favourite.filters.push_back(Filter{filter::Favourite{}});
  auto same = smart_collection_update(fx.library(), fx.library().undo(), 2, "Reading ", favourite);
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_FALSE(same->command);
  auto changed = smart_collection_update(fx.library(), fx.library().undo(), 2, "Now", reading_query());
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_TRUE(changed->command);
  EXPECT_EQ(fx.text("SELECT name || '|' || json_extract(query, '$.kind') FROM collections WHERE id = 2"), "Now|book");
  EXPECT_EQ(fx.scalar("SELECT revision FROM collections WHERE id = 2"), 2);
}

TEST(CollectionChanges, HoldingCountsDistinctBooksOfManualCollections) {
  Shelves fx;
  const std::int64_t a = fx.add_book("A"), b = fx.add_book("B");
  fx.exec("INSERT INTO collections(id, uid, name, kind, created_at) VALUES (9, 'u9', 'Nine', 'manual', 'T')");
  fx.exec(
      fmt::format("INSERT INTO collection_books(collection_id, book_id) VALUES (1, {0}), (9, {0}), (9, {1}), "
                  "(2, {0})",
                  a, b));
  auto empty = collections_holding_books(fx.db(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto held = collections_holding_books(fx.db(), {a, b, a, 999});
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(*held, (std::vector<CollectionHolding>{{1, 1}, {9, 2}}));
}

}  // namespace
}  // namespace tarno::query

#include "store/schema_probes.h"

#include <gtest/gtest.h>

#include "schema/migration_steps.h"
#include "schema/schema_test_functions.h"
#include "store/test_folder.h"

namespace tarno::store {
using namespace ::tarno::schema;
}  // namespace tarno::store

namespace tarno::store {
namespace {

sql::Database database_at(int version) {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  testing::register_key_functions(db->get());
  EXPECT_TRUE(run_migration_steps(*db, 0, version).has_value());
  return std::move(*db);
}

TEST(SchemaProbes, FeaturesByVersion) {
  struct Case {
    const char* name;
    int version;
    const char* extra_sql;
    SchemaFeatures expected;
  };
  const Case cases[] = {
      {"version 26", 26, "", {true, true, true, true, true, true, true, true, true}},
      {"version 21", 21, "", {false, true, true, false, false, false, true, false, false}},
      {"rating without kind",
       21,
       "ALTER TABLE books ADD COLUMN rating INTEGER",
       {false, true, true, false, false, false, true, false, false}},
      {"live index spelled differently",
       26,
       "DROP INDEX books_live; create   index IF NOT EXISTS books_live\n on BOOKS ( id )\twhere TRASHED_AT is null",
       {true, true, true, true, true, true, true, true, true}},
      {"live index with another condition",
       26,
       "DROP INDEX books_live; CREATE INDEX books_live ON books(id) WHERE trashed_at IS NOT NULL",
       {true, true, true, true, true, true, false, true, true}},
      {"live kind index on other columns",
       26,
       "DROP INDEX books_live_kind; CREATE INDEX books_live_kind ON books(id, kind) WHERE trashed_at IS NULL",
       {true, true, true, true, true, true, true, false, true}},
      {"favourites index without its condition",
       26,
       "DROP INDEX books_favourites_kind; CREATE INDEX books_favourites_kind ON books(kind, id)",
       {true, true, true, true, true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql::Database db = database_at(c.version);
    ASSERT_TRUE(db.exec(c.extra_sql).has_value());
    auto features = probe_schema_features(db);
    ASSERT_TRUE(features.has_value());
    EXPECT_EQ(*features, c.expected);
    LazySchemaFeatures lazy(db);
    EXPECT_EQ(lazy.has(SchemaFeature::live_index), c.expected.live_index);
    EXPECT_EQ(lazy.has(SchemaFeature::books_rating), c.expected.books_rating);
    EXPECT_EQ(lazy.has(SchemaFeature::favourites_kind_index), c.expected.favourites_kind_index);
  }
}

TEST(SchemaProbes, DefinitionsCompareWithoutCaseAndWhiteSpace) {
  EXPECT_TRUE(index_definitions_match("CREATE INDEX x ON t(a)", "create\u00A0index if not exists X on T ( A )"));
  EXPECT_TRUE(index_definitions_match("CREATE INDEX x\u3000ON t(a)", "CREATE INDEX x ON t(a)"));
  EXPECT_FALSE(index_definitions_match("CREATE INDEX x ON t(a, b)", "CREATE INDEX x ON t(a)"));
}

TEST(SchemaProbes, SlotKeepsFirstResultAndFailuresAreReported) {
  sql::Database db = database_at(21);
  SchemaFeaturesSlot slot;
  EXPECT_FALSE(slot.peek().has_value());
  auto first = slot.get_or_probe(db);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(run_migration_steps(db, 21, 26).has_value());
  auto again = slot.get_or_probe(db);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);  // never refreshed while open
  EXPECT_FALSE(again->books_kind);

  // A database that is not SQLite fails the probe, and the slot stays empty.
  testing::TestFolder folder;
  testing::write_text(folder / "bad.sqlite", std::string(4096, 'x'));
  auto damaged = sql::Database::open((folder / "bad.sqlite").string());
  ASSERT_TRUE(damaged.has_value());
  SchemaFeaturesSlot broken;
  auto failed = broken.get_or_probe(*damaged);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "library.corrupt");
  EXPECT_FALSE(broken.peek().has_value());
}

TEST(SchemaProbes, AssistantTextSetting) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no row
    bool expected;
  };
  const Case cases[] = {
      {"no row", nullptr, false}, {"one", "1", true},  {"zero", "0", false},
      {"true", "true", false},    {"01", "01", false}, {"space then one", " 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library library("/nonexistent", "test", database_at(26));
    if (c.stored != nullptr) {
      auto insert = library.writer().prepare("INSERT INTO settings(key, value) VALUES ('mcp_share_text', ?)");
      insert->bind(1, c.stored);
      ASSERT_TRUE(insert->run().has_value());
    }
    auto value = read_mcp_share_text(library);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
  }

  Library library("/nonexistent", "test", database_at(26));
  ASSERT_TRUE(mcp_share_text_store(library, true).has_value());
  EXPECT_EQ(read_mcp_share_text(library), true);
  library.read_only = ReadOnlyState::requested;
  auto refused = mcp_share_text_store(library, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
  EXPECT_EQ(read_mcp_share_text(library), true);
}

}  // namespace
}  // namespace tarno::store

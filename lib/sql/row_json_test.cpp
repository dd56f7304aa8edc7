#include <gtest/gtest.h>

#include "sql/row_json.h"

namespace tarno::sql {
namespace {

TEST(RowJson, EveryStorageClass) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db) << db.error().message;
  auto st = db->prepare("SELECT 7 AS i, 2.5 AS r, 'caf\xC3\xA9' AS t, x'00ff' AS b, NULL AS n");
  ASSERT_TRUE(st) << st.error().message;
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(column_names_json(*st), nlohmann::json::parse(R"(["i","r","t","b","n"])"));
  const nlohmann::json expected = nlohmann::json::parse("[7, 2.5, \"caf\xC3\xA9\", {\"blob\": \"00ff\"}, null]");
  EXPECT_EQ(row_json(*st), expected);
  EXPECT_EQ(column_json(*st, 3), expected[3]);
}

TEST(RowJson, EmptyBlobIsAnEmptyHexText) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db);
  auto st = db->prepare("SELECT x''");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(column_json(*st, 0), nlohmann::json::parse(R"({"blob": ""})"));
}

}  // namespace
}  // namespace tarno::sql

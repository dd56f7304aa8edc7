#include "records/changed_fields.h"

#include <functional>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "records/provenance.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

TEST(DiffBookMeta, FieldsInOrder) {
  struct Case {
    const char* name;
    std::function<void(BookMeta&)> change;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"favourite only", [](BookMeta& m) { m.favourite = true; }, {}},
      {"sort only", [](BookMeta& m) { m.people[0].sort = "X"; }, {}},
      {"role", [](BookMeta& m) { m.people[0].role = "editor"; }, {"authors"}},
      {"tag order", [](BookMeta& m) { std::swap(m.tags[0], m.tags[1]); }, {"tags"}},
      {"add goodreads",
       [](BookMeta& m) {
         m.identifiers.push_back({"goodreads", "1"});
       },
       {"identifiers"}},
      {"change isbn", [](BookMeta& m) { m.identifiers[0].value = "2"; }, {"isbn"}},
      {"isbn and other",
       [](BookMeta& m) {
         m.identifiers[0].value = "2";
         m.identifiers.push_back({"asin", "a"});
       },
       {"isbn", "identifiers"}},
      {"ISBN in capitals is another identifier",
       [](BookMeta& m) {
         m.identifiers.push_back({"ISBN", "9"});
       },
       {"identifiers"}},
      {"title and original",
       [](BookMeta& m) {
         m.title = "t";
         m.original = Original{"O", std::nullopt};
       },
       {"title", "original"}},
      {"series index", [](BookMeta& m) { m.series[0].index = 2.0; }, {"series"}},
  };
  BookMeta stored;
  stored.title = "T";
  stored.people = {{"A", "author", {}}};
  stored.tags = {"a", "b"};
  stored.series = {{"S", 1.0}};
  stored.identifiers = {{"isbn", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookMeta edited = stored;
    c.change(edited);
    EXPECT_EQ(diff_book_meta(edited, stored), c.expected);
  }
}

TEST(RecordProvenance, NormalisesBySource) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("B");
  struct Case {
    const char* name;
    ProvenanceEntry entry;
    ProvenanceEntry stored;
  };
  const Case cases[] = {
      {"addon without id", {"a", ProvenanceSource::addon, std::nullopt, "T"}, {"a", ProvenanceSource::user, {}, {}}},
      {"addon whole", {"b", ProvenanceSource::addon, "x.y", "T"}, {"b", ProvenanceSource::addon, "x.y", "T"}},
      {"file drops extras", {"c", ProvenanceSource::file, "x", "T"}, {"c", ProvenanceSource::file, {}, {}}},
      {"user keeps time", {"d", ProvenanceSource::user, "x", "T"}, {"d", ProvenanceSource::user, {}, "T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(record_provenance(fx.db(), id, c.entry).has_value());
  }
  // An upsert replaces the earlier row.
  ASSERT_TRUE(record_provenance(fx.db(), id, {"a", ProvenanceSource::export_, {}, {}}).has_value());
  auto rows = provenance_read(fx.db(), id);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0], (ProvenanceEntry{"a", ProvenanceSource::export_, {}, {}}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*rows)[i], cases[i].stored);
}

}  // namespace
}  // namespace tarno::records

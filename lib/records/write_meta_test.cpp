#include "records/write_meta.h"

#include <cstring>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarno::records

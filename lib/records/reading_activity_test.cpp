#include "records/reading_activity.h"

#include <gtest/gtest.h>

#include "records/book_insert.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

TEST(ReadingActivity, AddsUpADayAndRefusesBadInput) {
  testing::TestFolder dir;
  auto lib = library_create_at(dir.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
  ASSERT_TRUE(lib);
  sql::Database& db = (*lib)->writer();
  BookMeta meta;
  meta.title = "Book";
  const std::int64_t id = book_insert(db, meta, "file", {}, {}).value();

  EXPECT_EQ(reading_activity_record(db, "2026-12-01", id, "listen", "", 30, "Anna", "2026-12-01T10:00:00.000Z").value(),
            1);
  EXPECT_EQ(reading_activity_record(db, "2026-12-01", id, "listen", " ", 45, std::nullopt, "2026-12-01T11:00:00.000Z")
                .value(),
            1);
  auto st = db.prepare("SELECT seconds, events, narrator, origin, updated_at FROM reading_activity");
  ASSERT_TRUE(st && st->step().value());
  EXPECT_EQ(st->column_int(0), 75);
  EXPECT_EQ(st->column_int(1), 2);
  EXPECT_EQ(st->column_text(2), "Anna");
  EXPECT_EQ(st->column_text(3), "here");
  EXPECT_EQ(st->column_text(4), "2026-12-01T11:00:00.000Z");

  struct Case {
    const char* name;
    std::int64_t book;
    const char* day;
    const char* kind;
    const char* error;
  };
  const Case cases[] = {
      {"ok", id, "2026-12-02", "read", nullptr},
      {"bad day", id, "2026-02-30", "read", "library.invalid: invalid activity day"},
      {"bad kind", id, "2026-12-02", "skim", "library.invalid: invalid activity kind"},
      {"no book", 999, "2026-12-02", "read", "library.book_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reading_activity_log(**lib, c.book, c.day, c.kind, 10, std::nullopt);
    EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.error ? c.error : "ok");
  }
  EXPECT_EQ(book_id_of_file(db, 1).value(), std::nullopt);
}

}  // namespace
}  // namespace tarno::records

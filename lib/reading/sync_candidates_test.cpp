#include "reading/sync_candidates.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
using testing::LibraryFixture;

const base::SystemTime kNow = base::SystemTime(std::chrono::milliseconds(1717243200000));  // 2024-06-01T12:00Z
constexpr const char* kToday = "2024-06-01T08:00:00.000Z";
constexpr const char* kOlder = "2024-05-01T08:00:00.000Z";

ReadingState mine(ReadingStatus status, std::optional<double> progress, const char* read_at) {
  ReadingState s;
  s.status = status;
  s.progress = progress;
  s.read_at = read_at;
  return s;
}

OutsideReading theirs(ReadingStatus status, std::optional<double> progress, std::optional<std::string> read_at) {
  return OutsideReading{1, status, progress, std::move(read_at), std::nullopt, std::nullopt};
}

TEST(SendPlan, Decisions) {
  struct Case {
    const char* name;
    ReadingState lib;
    std::optional<OutsideReading> service;
    bool sends;
  };
  const Case cases[] = {
      {"ahead of the service", mine(rs::reading, 0.5, kToday), theirs(rs::reading, 0.45, kOlder), true},
      {"within a percent", mine(rs::reading, 0.5, kToday), theirs(rs::reading, 0.495, kOlder), false},
      {"finished, service later", mine(rs::finished, 1.0, kOlder), theirs(rs::reading, 0.3, kToday), false},
      {"finished, service earlier", mine(rs::finished, 1.0, kToday), theirs(rs::reading, 0.3, kOlder), true},
      {"finished, service without time", mine(rs::finished, 1.0, kToday), theirs(rs::reading, 0.3, std::nullopt), true},
      {"service finished", mine(rs::reading, 0.9, kToday), theirs(rs::finished, std::nullopt, kOlder), false},
      {"unread is never sent", mine(rs::unread, std::nullopt, kToday), std::nullopt, false},
      {"future read_at with a service record", mine(rs::reading, 0.5, "2024-06-03T12:00:00.000Z"),
       theirs(rs::reading, 0.1, kOlder), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reading_send_plan(c.lib, c.service, std::nullopt, kNow).has_value(), c.sends);
  }
  auto no_record =
      reading_send_plan(mine(rs::reading, 0.5, "2024-06-03T12:00:00.000Z"), std::nullopt, std::nullopt, kNow);
  ASSERT_TRUE(no_record);
  EXPECT_EQ(no_record->read_at, std::nullopt);
  ReadingState taken = mine(rs::reading, 0.5, kToday);
  taken.origin = {records::ReadingOriginKind::service, "svc", "Service"};
  EXPECT_FALSE(reading_send_plan(taken, theirs(rs::reading, 0.5, std::nullopt), std::string("svc"), kNow));
  EXPECT_FALSE(reading_send_plan(taken, std::nullopt, std::string("svc"), kNow));
}

TEST(SyncQueries, CandidatesKeysAndIdentifiers) {
  LibraryFixture lib;
  const auto reading = lib.add_book("Reading");
  const auto unread = lib.add_book("Unread");
  const auto trashed = lib.add_book("Trashed");
  lib.exec(fmt::format("UPDATE books SET trashed_at = 't', match_key = 'mk' WHERE id = {}", trashed));
  lib.exec(fmt::format("UPDATE books SET match_key = 'mk' WHERE id = {}", reading));
  for (auto id : {reading, trashed})
    lib.exec(fmt::format("INSERT INTO reading_state(book_id, status, updated_at) VALUES ({}, 'reading', 'U')", id));
  lib.exec("INSERT INTO authors(name, name_key) VALUES ('Tra', 'tra'), ('Ann', 'ann')");
  lib.exec(
      fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 1, 'translator', 0), "
                  "({0}, 2, 'author', 1)",
                  reading));
  lib.exec(
      fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', '2'), ({0}, 'asin', 'Z'), "
                  "({0}, 'isbn', '1'), ({1}, 'isbn', '9')",
                  reading, trashed));
  auto all = books_for_sync(lib.db(), std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].author, "Ann");
  EXPECT_EQ((*all)[0].identifiers,
            (std::vector<std::pair<std::string, std::string>>{{"asin", "Z"}, {"isbn", "1"}, {"isbn", "2"}}));
  ASSERT_TRUE((*all)[0].reading);
  EXPECT_TRUE(books_for_sync(lib.db(), std::vector<std::int64_t>{})->empty());
  auto asked = books_for_sync(lib.db(), std::vector<std::int64_t>{unread, trashed});
  ASSERT_EQ(asked->size(), 1u);
  EXPECT_EQ((*asked)[0].author, std::nullopt);
  EXPECT_EQ(*books_by_match_keys(lib.db(), {"mk"}),
            (std::vector<std::pair<std::string, std::int64_t>>{{"mk", reading}}));
  EXPECT_EQ(books_by_identifiers(lib.db(), {"isbn"})->size(), 2u);
}

}  // namespace
}  // namespace tarno::reading

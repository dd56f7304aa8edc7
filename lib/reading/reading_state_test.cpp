#include "reading/reading_state.h"

#include <cmath>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
using testing::LibraryFixture;

constexpr const char* kRead = "2024-05-01T10:00:00.000Z";

ReadingState device_state(records::ReadingStatus status, std::optional<double> progress) {
  ReadingState s;
  s.status = status;
  s.progress = progress;
  s.origin = {records::ReadingOriginKind::device, "", "Kobo"};
  s.read_at = kRead;
  return s;
}

class StateWrite : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t book = lib.add_book("B");
  std::optional<std::string> col(const char* c) {
    return lib.text(fmt::format("SELECT {} FROM reading_state WHERE book_id = {}", c, book));
  }
};

TEST_F(StateWrite, OriginKeptAndProgressClamped) {
  ASSERT_TRUE(reading_state_write(lib.db(), book, device_state(rs::reading, 1.7), false));
  EXPECT_EQ(col("origin"), "device");
  EXPECT_EQ(col("origin_id"), "");  // empty stays empty, not NULL
  EXPECT_EQ(col("origin_name"), "Kobo");
  EXPECT_EQ(col("progress"), "1.0");
  EXPECT_EQ(col("started_at"), kRead);
  auto back = records::read_reading_state(lib.db(), book);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->origin.name, "Kobo");
  ASSERT_TRUE(reading_state_write(lib.db(), book, device_state(rs::reading, std::nan("")), false));
  EXPECT_EQ(col("progress"), std::nullopt);
  ASSERT_TRUE(reading_state_write(lib.db(), book, std::nullopt, false));
  ASSERT_TRUE(reading_state_write(lib.db(), book, std::nullopt, false));
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM reading_state"), 0);
}

TEST_F(StateWrite, DerivedAndExactStarts) {
  lib.exec(fmt::format(
      "INSERT INTO reading_state(book_id, status, progress, updated_at) VALUES ({}, 'finished', 1, 'U')", book));
  ASSERT_TRUE(reading_state_write(lib.db(), book, device_state(rs::reading, 0.1), false));
  EXPECT_EQ(col("started_at"), kRead);  // read again on the device: its time
  ReadingState here = device_state(rs::reading, 0.6);
  here.origin = {};
  ASSERT_TRUE(reading_state_write(lib.db(), book, here, false));
  EXPECT_EQ(col("started_at"), kRead);  // a running reading keeps its start
  ASSERT_TRUE(reading_state_write(lib.db(), book, here, true));
  EXPECT_EQ(col("started_at"), std::nullopt);  // exact: none given, none stored
  ReadingState unread;
  unread.started_at = kRead;
  ASSERT_TRUE(reading_state_write(lib.db(), book, unread, false));
  EXPECT_EQ(col("started_at"), std::nullopt);
}

TEST_F(StateWrite, OlderTableWithoutStart) {
  lib.exec("DROP INDEX IF EXISTS reading_state_status");
  lib.exec("ALTER TABLE reading_state DROP COLUMN started_at");
  ASSERT_TRUE(reading_state_write(lib.db(), book, device_state(rs::reading, 0.5), false));
  EXPECT_EQ(col("origin_name"), "Kobo");
}

TEST_F(StateWrite, LiveBookRead) {
  EXPECT_TRUE(std::holds_alternative<std::optional<ReadingState>>(*live_book_reading_state_read(lib.db(), book)));
  EXPECT_TRUE(std::holds_alternative<BookGone>(*live_book_reading_state_read(lib.db(), book + 1)));
  ASSERT_TRUE(reading_state_write(lib.db(), book, device_state(rs::finished, 1.0), true));
  lib.exec(fmt::format("UPDATE books SET trashed_at = 't' WHERE id = {}", book));
  EXPECT_TRUE(std::holds_alternative<BookGone>(*live_book_reading_state_read(lib.db(), book)));
}

TEST_F(StateWrite, UndoableSet) {
  const auto other = lib.add_book("Other");
  const std::int64_t revision = lib.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  ReadingState first = device_state(rs::reading, 0.3);
  ReadingState second = device_state(rs::finished, 1.4);
  auto done =
      reading_status_set_undoable(lib.library(), {{book, first}, {other, std::nullopt}, {book, second}, {999, first}});
  ASSERT_TRUE(done.has_value()) << done.error().display();
  ASSERT_TRUE(done->command);
  ASSERT_EQ(done->changed.size(), 1u);
  EXPECT_EQ(done->changed[0].book_id, book);
  EXPECT_EQ(col("status"), "finished");
  EXPECT_EQ(col("progress"), "1.0");
  EXPECT_EQ(lib.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book)), revision + 1);
  auto again = reading_status_set_undoable(lib.library(), {{book, second}});
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->command);
  ReadingState bad = first;
  bad.read_at = "2024-05-01";
  auto refused = reading_status_set_undoable(lib.library(), {{book, bad}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "library.invalid: invalid reading timestamp");
  ReadingState unread;
  ASSERT_TRUE(reading_status_set_undoable(lib.library(), {{book, unread}}));
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM reading_state"), 0);
}

}  // namespace
}  // namespace tarno::reading

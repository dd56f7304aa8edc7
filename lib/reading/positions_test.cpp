#include "reading/positions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

constexpr const char* kT1 = "2024-05-01T10:00:00.000Z";
constexpr const char* kT2 = "2024-06-01T10:00:00.000Z";

TEST(Positions, SaveClampsAndReadsBack) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  const auto a = lib.add_file(book, "b.epub");
  const auto b = lib.add_file(book, "b.pdf", "pdf");
  EXPECT_EQ(*file_position_read(lib.db(), a), std::nullopt);
  struct Case {
    double fraction;
    std::optional<double> stored;
  };
  const Case cases[] = {{1.3, 1.0},
                        {-0.2, 0.0},
                        {0.25, 0.25},
                        {std::nan(""), std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(*file_position_save(lib.db(), a, "epubcfi(/6/2)", c.fraction, kT1), 1);
    EXPECT_EQ(*file_position_read(lib.db(), a), (ReaderPosition{"epubcfi(/6/2)", c.stored}));
  }
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM file_positions"), 1);
  EXPECT_EQ(*file_position_save(lib.db(), b + 10, "x", 0.5, kT1), 0);
  EXPECT_EQ(*file_position_save(lib.db(), b, "p", 0.5, kT1), 1);
  EXPECT_EQ(*latest_position_file_read(lib.db(), book), b);  // same time: the higher file id
  EXPECT_EQ(*file_position_save(lib.db(), a, "q", 0.5, kT2), 1);
  EXPECT_EQ(*latest_position_file_read(lib.db(), book), a);
  lib.exec("UPDATE file_positions SET fraction = 1");
  EXPECT_EQ(file_position_read(lib.db(), a)->value().fraction, 1.0);
}

class ReaderState : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t book = lib.add_book("B");
  std::optional<std::string> col(const char* column) {
    return lib.text(fmt::format("SELECT {} FROM reading_state WHERE book_id = {}", column, book));
  }
};

TEST_F(ReaderState, FirstWriteStartsTheReading) {
  EXPECT_EQ(*reader_reading_state_write(lib.db(), book, ReaderStatus::reading, true, 0.3, kT1), 1);
  EXPECT_EQ(col("status"), "reading");
  for (const char* c : {"started_at", "read_at", "last_opened_at", "updated_at"}) EXPECT_EQ(col(c), kT1) << c;
  EXPECT_EQ(col("finished_at"), std::nullopt);
  EXPECT_EQ(col("origin"), "here");
  EXPECT_EQ(*reader_reading_state_write(lib.db(), book + 5, ReaderStatus::reading, true, 0.3, kT1), 0);
}

TEST_F(ReaderState, KeepFinishedRecordsProgressOnly) {
  lib.exec(
      fmt::format("INSERT INTO reading_state(book_id, status, progress, finished_at, read_at, origin, origin_id, "
                  "origin_name, updated_at) VALUES ({}, 'finished', 1.0, 'F', 'R', 'device', 'k', 'Kobo', 'U')",
                  book));
  EXPECT_EQ(*reader_reading_state_write(lib.db(), book, ReaderStatus::reading, true, 1.0, kT1), 1);
  EXPECT_EQ(col("read_at"), "R");  // same progress: read_at and origin stay
  EXPECT_EQ(col("origin_name"), "Kobo");
  EXPECT_EQ(*reader_reading_state_write(lib.db(), book, ReaderStatus::reading, true, 0.2, kT2), 1);
  EXPECT_EQ(col("status"), "finished");
  EXPECT_EQ(col("finished_at"), "F");
  EXPECT_EQ(col("progress"), "0.2");
  EXPECT_EQ(col("read_at"), kT2);
  EXPECT_EQ(col("origin"), "here");
  EXPECT_EQ(col("origin_id"), std::nullopt);
}

TEST_F(ReaderState, StatusMarks) {
  lib.exec(fmt::format("INSERT INTO reading_state(book_id, status, updated_at) VALUES ({}, 'finished', 'U')", book));
  ASSERT_TRUE(reading_status_mark(lib.library(), book, ReaderStatus::finished, 1.0));
  EXPECT_EQ(col("finished_at"), std::nullopt);  // finished without a date stays without one
  ASSERT_TRUE(reading_status_mark(lib.library(), book, ReaderStatus::reading, std::nullopt));
  EXPECT_EQ(col("status"), "reading");
  EXPECT_EQ(col("started_at"), col("updated_at"));  // read again: a new start
  EXPECT_EQ(col("finished_at"), std::nullopt);
  lib.exec(fmt::format("UPDATE reading_state SET status = 'set_aside', started_at = 'S' WHERE book_id = {}", book));
  ASSERT_TRUE(reading_status_mark(lib.library(), book, ReaderStatus::reading, 0.5));
  EXPECT_EQ(col("started_at"), "S");
  auto missing = reading_status_mark(lib.library(), book + 9, ReaderStatus::reading, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "library.book_not_found");
  lib.library().read_only = store::ReadOnlyState::requested;
  auto refused = reading_status_mark(lib.library(), book, ReaderStatus::finished, 1.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
}

TEST(Activity, TouchOncePerDay) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  EXPECT_EQ(*reading_activity_touch(lib.db(), "2024-05-01", book, kT1), 1);
  EXPECT_EQ(*reading_activity_touch(lib.db(), "2024-05-01", book, kT2), 0);
  EXPECT_EQ(*reading_activity_touch(lib.db(), "2024-05-01", book + 3, kT2), 0);
  EXPECT_EQ(lib.scalar("SELECT events * 10 + seconds FROM reading_activity"), 10);
  EXPECT_EQ(*lib.text("SELECT updated_at FROM reading_activity"), kT1);
  lib.exec("DROP TABLE reading_activity");
  EXPECT_EQ(*reading_activity_touch(lib.db(), "2024-05-02", book, kT1), 0);
}

}  // namespace
}  // namespace tarno::reading

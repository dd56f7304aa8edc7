#include "reading/outside_apply.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
using testing::LibraryFixture;

const base::SystemTime kNow = base::SystemTime(std::chrono::milliseconds(1717243200000));  // 2024-06-01T12:00Z

OutsideReading rec(std::int64_t book, ReadingStatus status, std::optional<double> progress, const char* read_at) {
  return OutsideReading{book, status, progress, std::string(read_at), std::nullopt, std::nullopt};
}

ReadingSource source(const char* id, std::vector<OutsideReading> records, std::vector<std::int64_t> back = {}) {
  return ReadingSource{{records::ReadingOriginKind::device, id, "Reader"}, std::move(records), std::move(back)};
}

class OutsideApply : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t book = lib.add_book("B");
  std::optional<std::string> col(const char* c) {
    return lib.text(fmt::format("SELECT {} FROM reading_state WHERE book_id = {}", c, book));
  }
};

TEST_F(OutsideApply, HigherStatusWinsAndActivityIsMarked) {
  auto done = reading_progress_apply(lib.library(),
                                     {source("k1", {rec(book, rs::reading, 0.6, "2024-05-01T10:00:00.000Z")}),
                                      source("", {rec(book, rs::finished, std::nullopt, "2024-05-01T09:00:00.000Z")})},
                                     kNow);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  ASSERT_TRUE(done->command);
  ASSERT_EQ(done->changed.size(), 1u);
  EXPECT_EQ(col("status"), "finished");
  EXPECT_EQ(col("origin"), "device");
  EXPECT_EQ(*lib.text("SELECT origin FROM reading_activity"), "device");  // an empty id marks under "device"
  auto& entry = lib.library().undo().undo.back();
  EXPECT_EQ(entry.action, records::UndoAction::reading_sync);
}

TEST_F(OutsideApply, BackOnlyWhereAccepted) {
  lib.exec(
      fmt::format("INSERT INTO reading_state(book_id, status, progress, read_at, updated_at) "
                  "VALUES ({}, 'reading', 0.8, '2024-05-01T08:00:00.000Z', 'U')",
                  book));
  auto ignored = reading_progress_apply(
      lib.library(), {source("k1", {rec(book, rs::reading, 0.2, "2024-05-02T10:00:00.000Z")})}, kNow);
  ASSERT_TRUE(ignored.has_value());
  EXPECT_FALSE(ignored->command);
  EXPECT_EQ(col("progress"), "0.8");
  auto taken = reading_progress_apply(lib.library(),
                                      {source("k1", {rec(book, rs::reading, 0.5, "2024-05-02T10:00:00.000Z")}, {book}),
                                       source("k2", {rec(book, rs::reading, 0.2, "2024-05-03T10:00:00.000Z")}, {book})},
                                      kNow);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(col("progress"), "0.2");  // the later back change wins over more progress
  EXPECT_EQ(col("origin_id"), "k2");
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM reading_activity"), 0);  // going back marks no reading
}

TEST_F(OutsideApply, RefusalsAndTrash) {
  lib.exec(fmt::format("UPDATE books SET trashed_at = 't' WHERE id = {}", book));
  auto trashed = reading_progress_apply(
      lib.library(), {source("k", {rec(book, rs::finished, 1.0, "2024-05-01T10:00:00.000Z")})}, kNow);
  ASSERT_TRUE(trashed.has_value());
  EXPECT_FALSE(trashed->command);
  EXPECT_TRUE(lib.library().undo().undo.empty());
  std::vector<OutsideReading> many(kMaxOutsideRecords + 1, rec(book, rs::reading, 0.5, "x"));
  auto refused = reading_progress_apply(lib.library(), {source("k", many)}, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "library.invalid: too many books");
}

}  // namespace
}  // namespace tarno::reading

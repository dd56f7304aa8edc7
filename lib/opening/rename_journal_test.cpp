#include "opening/rename_journal.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "records/book_insert.h"
#include "store/fsutil.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::opening {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

using testing::read_text;
using testing::TestFolder;
using testing::write_text;

class RenameJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = library_create_at(dir_.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
    ASSERT_TRUE(opened);
    lib_ = std::move(*opened);
  }
  // A book by `author` with one epub at `path` holding `content`.
  std::int64_t add_book(const std::string& title, const std::string& author, const std::string& path,
                        const std::string& content) {
    BookMeta meta;
    meta.title = title;
    meta.people.push_back({author, "author", std::nullopt});
    const std::int64_t book = book_insert(db(), meta, "file", {}, {}).value();
    write_text(dir_ / path, content);
    auto digest = sha256_file(dir_ / path).value();
    return file_row_insert(db(), book, {"epub", path, digest.sha256, static_cast<std::int64_t>(digest.size), 0, {}})
        .value();
  }
  std::string one(const std::string& query) {
    auto st = db().prepare(query);
    if (!st || !st->step().value_or(false)) return "<none>";
    return st->column_is_null(0) ? "NULL" : st->column_text(0);
  }
  sql::Database& db() { return lib_->writer(); }

  TestFolder dir_;
  std::unique_ptr<Library> lib_;
};

TEST_F(RenameJournalTest, MovesFilesToTheirPlaceAndRemovesEmptiedFolders) {
  add_book("War and Peace", "Leo Tolstoy", "incoming/deep/wp.epub", "wp");
  write_text(dir_ / "incoming" / "other.txt", "stays");
  ASSERT_TRUE(set_keep_in_order(*lib_, true));
  ASSERT_TRUE(set_keep_in_order(*lib_, true));
  EXPECT_EQ(rename_jobs_count(db()).value(), 1);
  auto report = run_rename_jobs(*lib_);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RenameRunReport{1, 0, 0, 0, 0}));
  const std::string path = one("SELECT path FROM files");
  EXPECT_NE(path, "incoming/deep/wp.epub");
  EXPECT_EQ(read_text(dir_ / path), "wp");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "incoming" / "deep"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "incoming" / "other.txt"));
  // Already in place: the next check queues nothing.
  ASSERT_TRUE(file_rename_check(*lib_, 1));
  EXPECT_EQ(rename_jobs_count(db()).value(), 0);
}

TEST_F(RenameJournalTest, ATakenTargetDefersThenTakesTheNextFreeName) {
  using namespace std::chrono;
  add_book("Anna Karenina", "Leo Tolstoy", "in/ak.epub", "ak");
  ASSERT_TRUE(set_keep_in_order(*lib_, true));
  ASSERT_TRUE(db().exec("UPDATE settings SET value = '0' WHERE key = 'keep_in_order'"));
  auto target = file_target_path(db(), lib_->root, lib_->fallback_names, file_rows_select(db(), "").value()[0]);
  ASSERT_TRUE(target);
  write_text(dir_ / *target, "a foreign file");
  ASSERT_TRUE(db().exec("UPDATE rename_jobs SET to_path = '" + *target + "'"));

  const base::SystemTime now = sys_days{year{2026} / 12 / 1} + hours{10};
  base::set_clock_for_tests([now] { return now; });
  auto report = run_rename_jobs(*lib_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->deferred, 1);
  EXPECT_EQ(one("SELECT attempts || ' ' || last_error || ' ' || next_try_at || ' ' || ifnull(to_path, 'NULL') "
                "FROM rename_jobs"),
            "1 target exists 2026-12-01T10:00:30.000Z NULL");
  EXPECT_EQ(read_text(dir_ / *target), "a foreign file");

  base::set_clock_for_tests([now] { return now + seconds(30); });
  report = run_rename_jobs(*lib_);
  base::set_clock_for_tests({});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->moved, 1);
  const std::string moved_to = one("SELECT path FROM files");
  EXPECT_NE(moved_to.find(" (2).epub"), std::string::npos) << moved_to;
  EXPECT_EQ(read_text(dir_ / moved_to), "ak");
}

TEST_F(RenameJournalTest, ApplyDecisionTable) {
  struct Case {
    const char* name;
    bool source_there;
    const char* destination_content;  // nullptr: nothing at the target
    RenameOutcome outcome;
    const char* path_after;
  };
  const Case cases[] = {
      {"plain move", true, nullptr, RenameOutcome::moved, "B/new.epub"},
      {"target taken", true, "foreign", RenameOutcome::deferred, "A/old.epub"},
      {"gone everywhere", false, nullptr, RenameOutcome::missing, "A/old.epub"},
      {"half-done move, same content", false, "content", RenameOutcome::moved, "B/new.epub"},
      {"half-done move, other content", false, "contenX", RenameOutcome::missing, "A/old.epub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().exec("DELETE FROM files; DELETE FROM books"));
    std::filesystem::remove_all(dir_ / "A");
    std::filesystem::remove_all(dir_ / "B");
    const std::int64_t file = add_book("T", "X", "A/old.epub", "content");
    if (!c.source_there) std::filesystem::remove(dir_ / "A" / "old.epub");
    if (c.destination_content) write_text(dir_ / "B" / "new.epub", c.destination_content);
    auto st = db().prepare("INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'B/new.epub', 'x')");
    st->bind(1, file);
    ASSERT_TRUE(st->run());
    auto job = rename_job_load(db(), db().last_insert_rowid()).value();
    ASSERT_TRUE(job);
    auto outcome = rename_job_apply(*lib_, *job, "B/new.epub");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(one("SELECT path FROM files"), c.path_after);
    if (c.destination_content) {
      EXPECT_EQ(read_text(dir_ / "B" / "new.epub"), c.destination_content);  // never overwritten
    }
  }
}

TEST(RenameJournal, RetryDelaysAndReadOnlyRefusal) {
  const std::int64_t expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (std::int64_t a = 0; a < 9; ++a) {
    EXPECT_EQ(rename_retry_delay_seconds(a), expected[a]) << a;
  }
  EXPECT_EQ(rename_retry_delay_seconds(-5), 30);

  TestFolder dir;
  auto lib = library_create_at(dir.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
  ASSERT_TRUE(lib);
  library_set_read_only(**lib, "testing");
  EXPECT_EQ(set_keep_in_order(**lib, true).error().code(), "library.read_only");
  EXPECT_EQ(rename_jobs_enqueue(**lib).error().code(), "library.read_only");
  EXPECT_EQ(run_rename_jobs(**lib).error().code(), "library.read_only");
}

}  // namespace
}  // namespace tarno::opening

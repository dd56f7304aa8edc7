#include "import/import_jobs.h"

#include <gtest/gtest.h>

#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::import {
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

using testing::TestFolder;

class ImportJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = library_create_at(dir_.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
    ASSERT_TRUE(opened.has_value());
    library_ = std::move(*opened);
  }
  void exec(const std::string& sql) { ASSERT_TRUE(library_->writer().exec(sql).has_value()) << sql; }
  std::int64_t count(const std::string& sql) {
    auto st = library_->writer().prepare(sql);
    EXPECT_TRUE(st->step().value_or(false));
    return st->column_int(0);
  }
  TestFolder dir_;
  std::unique_ptr<Library> library_;
};

TEST_F(ImportJobs, BeginReusesTheUnfinishedJobOrReplacesFinishedOnes) {
  struct Case {
    const char* name;
    const char* stored_state;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"paused is reused", "paused", true},
      {"interrupted is reused", "interrupted", true},
      {"finished is replaced", "finished", false},
      {"cancelled is replaced", "cancelled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM import_jobs");
    exec(std::string("INSERT INTO import_jobs(id, state, created_at) VALUES (7, '") + c.stored_state + "', 't')");
    exec("INSERT INTO import_items(job_id, path, state) VALUES (7, '/old.epub', 'pending')");
    auto job = import_job_begin(
        *library_,
        {{"/a.epub"}, {"/b.odt", ImportDecided{ImportItemState::skipped, ImportItemCode::unsupported_format}}});
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(*job == 7, c.reused);
    EXPECT_EQ(count("SELECT count(*) FROM import_jobs"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM import_items"), c.reused ? 3 : 2);
    auto latest = import_job_latest(library_->writer());
    EXPECT_EQ((*latest)->state, ImportJobState::running);
    EXPECT_EQ((*latest)->counts.skipped, 1u);
    auto pending = import_pending_paths(library_->writer());
    EXPECT_EQ(pending->count("/a.epub"), 1u);
    EXPECT_EQ(pending->count("/b.odt"), 0u);
  }
}

TEST_F(ImportJobs, CountsStateWordsAndFinishedAt) {
  auto job = import_job_begin(*library_, {{"/a"}, {"/b"}, {"/c"}});
  ASSERT_TRUE(job.has_value());
  exec("UPDATE import_items SET state = 'imported', code = 'drm' WHERE path = '/a'");
  auto counts = import_job_counts(library_->writer(), *job);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (ImportJobCounts{3, 2, 1, 0, 0, 0, 1, 0}));
  ASSERT_TRUE(import_job_state_set(*library_, *job, ImportJobState::finished).has_value());
  EXPECT_EQ(count("SELECT finished_at IS NOT NULL FROM import_jobs"), 1);
  ASSERT_TRUE(import_job_state_set(*library_, *job, ImportJobState::running).has_value());
  EXPECT_EQ(count("SELECT finished_at IS NULL FROM import_jobs"), 1);
  EXPECT_EQ(import_job_state_parse("done"), ImportJobState::interrupted);
  EXPECT_EQ(import_item_state_parse("strange"), ImportItemState::pending);
  EXPECT_EQ(import_item_code_parse("DRM"), std::nullopt);
  EXPECT_EQ(import_item_code_parse("drm"), ImportItemCode::drm);
}

TEST(ImportJobPaths, ReaderFolderIsStableAndHex) {
  auto a = reader_folder_path("/base", "device-1");
  EXPECT_EQ(a, reader_folder_path("/base", "device-1"));
  EXPECT_NE(a, reader_folder_path("/base", "device-2"));
  EXPECT_EQ(a.parent_path(), std::filesystem::path("/base/readers"));
  EXPECT_EQ(a.filename().string().size(), 16u);
}

}  // namespace
}  // namespace tarno::import

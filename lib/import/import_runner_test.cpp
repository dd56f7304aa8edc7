#include "import/import_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <fstream>

#include "edit/cover_test_images.h"
#include "import/import_outcome.h"
#include "import/import_source.h"
#include "opening/import_placing.h"
#include "opening/store_open.h"
#include "store/test_folder.h"
#include "meta/cover_store.h"
#include "meta/cover_sweep.h"
#include "reader/test_zip.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;
using reader::testing::write_zip;
using testing::TestFolder;
using testing::write_text;

const char* kContainer =
    "<?xml version='1.0'?><container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='OEBPS/content.opf' media-type='application/oebps-package+xml'/></rootfiles></container>";

void write_epub(const fs::path& path, const std::string& title, const std::string& author,
                const std::string& isbn = "") {
  std::string meta = "<dc:title>" + title + "</dc:title><dc:creator>" + author + "</dc:creator>";
  if (!isbn.empty()) meta += "<dc:identifier>urn:isbn:" + isbn + "</dc:identifier>";
  std::string opf =
      "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='3.0'>"
      "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
      meta +
      "</metadata><manifest><item id='c' href='c.xhtml' media-type='application/xhtml+xml'/></manifest>"
      "<spine><itemref idref='c'/></spine></package>";
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(write_zip(path, {{"mimetype", "application/epub+zip"},
                               {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf", opf},
                               {"OEBPS/c.xhtml", "<html><body><p>" + title + "</p></body></html>"}}));
}

std::int64_t count_of(Library& library, const std::string& sql) {
  auto st = library.writer().prepare(sql);
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(st->step().value_or(false));
  return st->column_int(0);
}

std::size_t files_below(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

// Lets the first worker step through and holds every later one until opened.
// The long wait only guards against a hung test; it is never reached when the
// runner works.
class WorkerGate {
 public:
  WorkerGate() {
    job_control_wait_hook_for_tests([this] {
      std::unique_lock lock(mutex_);
      if (passed_++ == 0) return;
      if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; })) timed_out_ = true;
    });
  }
  ~WorkerGate() {
    open();
    job_control_wait_hook_for_tests({});
  }
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int passed_ = 0;
  bool open_ = false;
  bool timed_out_ = false;
};

class ImportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = library_create_at(dir_ / "lib", {"2.4.0", LibraryOpenOptions::Mode::normal},
                                    LibraryNames{"Unknown Author", "Untitled"}, false);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    library_ = std::move(*opened);
    options_.worker_count = 2;
    options_.durable_copies = false;
  }

  LibraryAccess access() {
    return [this](const LibraryAction& action) {
      std::lock_guard lock(mutex_);
      if (!available_) return false;
      action(*library_);
      return true;
    };
  }

  std::int64_t begin(const std::vector<fs::path>& paths) {
    auto job = import_job_begin(*library_, import_paths_expand(paths));
    EXPECT_TRUE(job.has_value());
    return job.value_or(0);
  }

  Result<ImportRunOutcome> run(const ImportProgress& progress = [](const ImportJobCounts&, ImportJobState) {}) {
    return import_job_run(access(), control_, options_, progress);
  }

  std::string item(const fs::path& path, const char* column) {
    auto st = library_->writer().prepare(std::string("SELECT coalesce(") + column +
                                         ", '-') FROM import_items WHERE path = ?1");
    st->bind(1, path.string());
    EXPECT_TRUE(st->step().value_or(false)) << path;
    return st->column_text(0);
  }

  fs::path staging() const { return import_staging_folder(library_->root); }

  TestFolder dir_;
  std::unique_ptr<Library> library_;
  std::mutex mutex_;
  std::atomic<bool> available_{true};
  JobControl control_;
  ImportRunOptions options_;
};

TEST_F(ImportRun, EachFileEndsWithItsOutcomeAndTheJobGoesOn) {
  const fs::path src = dir_ / "src";
  write_epub(src / "a.epub", "Alpha", "Ann Author", "9780306406157");
  write_epub(src / "copy" / "a-again.epub", "Alpha", "Ann Author", "9780306406157");
  fs::copy_file(src / "a.epub", src / "copy" / "a-again.epub", fs::copy_options::overwrite_existing);
  write_epub(src / "same-isbn.epub", "Other Title", "Bob Writer", "9780306406157");
  write_text(src / "damaged.epub", "PK\x03\x04 this is not a zip archive at all");
  write_text(src / "empty.epub", "");
  write_text(src / "notes.odt", "text");
  fs::create_directories(src / "folder.epub" / "inner");
  begin({src, src / "folder.epub", dir_ / "missing.epub"});

  auto outcome = run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::finished);

  struct Case {
    const char* name;
    fs::path path;
    const char* state;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"same isbn is a new book", src / "same-isbn.epub", "imported", "-"},
      {"damaged book is kept with a warning", src / "damaged.epub", "imported", "metadata_unreadable"},
      {"empty file", src / "empty.epub", "failed", "empty_file"},
      {"no book format", src / "notes.odt", "skipped", "unsupported_format"},
      {"missing path", dir_ / "missing.epub", "failed", "source_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item(c.path, "state"), c.state);
    EXPECT_EQ(item(c.path, "code"), c.code);
  }
  // Parallel workers take the two copies, so either may be the one imported;
  // the other is always its duplicate.
  const fs::path first = src / "a.epub";
  const fs::path again = src / "copy" / "a-again.epub";
  const std::multiset<std::string> pair = {item(first, "state") + ":" + item(first, "code"),
                                           item(again, "state") + ":" + item(again, "code")};
  EXPECT_EQ(pair, (std::multiset<std::string>{"imported:-", "duplicate:already_in_library"}));
  EXPECT_EQ(item(again, "book_id"), item(first, "book_id"));
  // Likewise the same ISBN marks whichever of the two books was recorded later.
  EXPECT_EQ(count_of(*library_,
                     "SELECT count(*) FROM import_items WHERE other_book_id IS NOT NULL AND "
                     "other_book_id != book_id AND state = 'imported'"),
            1);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM books"), 3);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM reading_state"), 3);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM import_items WHERE state = 'pending'"), 0);
  EXPECT_EQ(files_below(staging()), 0u);
  EXPECT_TRUE(fs::exists(src / "a.epub")) << "the source stays where it was";
  auto st = library_->writer().prepare("SELECT path FROM files ORDER BY id");
  while (st->step().value_or(false)) EXPECT_TRUE(fs::is_regular_file(library_->root / st->column_text(0)));
  auto latest = import_job_latest(library_->writer());
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->state, ImportJobState::finished);
  EXPECT_TRUE((*latest)->finished_at.has_value());
  EXPECT_EQ((*latest)->counts.imported, 3u);
  EXPECT_EQ((*latest)->counts.with_code, 1u);
  EXPECT_EQ((*latest)->counts.with_other_book, 1u);
}

// A cover found inside a book file is cached under the key the lookup and
// the cache sweep use (the file's SHA-256), so a sweep long after the import
// keeps it and the lookup still finds it.
TEST_F(ImportRun, CoversFoundInsideBooksOutliveTheCacheSweep) {
  const fs::path src = dir_ / "src";
  const std::string opf =
      "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='3.0'>"
      "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Covered</dc:title></metadata>"
      "<manifest><item id='c' href='c.xhtml' media-type='application/xhtml+xml'/>"
      "<item id='img' href='cover.png' media-type='image/png' properties='cover-image'/></manifest>"
      "<spine><itemref idref='c'/></spine></package>";
  fs::create_directories(src);
  ASSERT_TRUE(write_zip(src / "covered.epub", {{"mimetype", "application/epub+zip"},
                                               {"META-INF/container.xml", kContainer},
                                               {"OEBPS/content.opf", opf},
                                               {"OEBPS/c.xhtml", "<html><body><p>x</p></body></html>"},
                                               {"OEBPS/cover.png", testing::kPng2x1}}));
  ASSERT_TRUE(write_zip(src / "comic.cbz", {{"001.png", testing::kPng1x1}, {"002.png", testing::kPng2x1}}));
  const fs::path cache = dir_ / "cover-cache";
  options_.cover_root = cache;
  begin({src});
  ASSERT_EQ(run().value_or(ImportRunOutcome::none), ImportRunOutcome::finished);

  std::vector<std::string> keys;
  auto used =
      library_->writer().prepare("SELECT sha256 FROM files UNION SELECT cover FROM books WHERE cover IS NOT NULL");
  while (used->step().value_or(false)) keys.push_back(used->column_text(0));
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(24 * 400);
  ASSERT_TRUE(meta::cover_cache_sweep(cache, "abc123", keys, later).has_value());

  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {{"epub cover image", "covered.epub"}, {"first page of a comic", "comic.cbz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = library_->writer().prepare(
        "SELECT f.sha256, f.has_cover FROM files f JOIN import_items i ON i.book_id = f.book_id WHERE i.path = ?1");
    st->bind(1, (src / c.file).string());
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->column_int(1), 1);
    const std::string key = st->column_text(0);
    EXPECT_TRUE(meta::cover_file_find(cache, key).has_value());
    EXPECT_TRUE(fs::is_regular_file(meta::thumbnail_path(cache, key)));
  }
}

TEST_F(ImportRun, GroupThatCannotBeCommittedLeavesNoRowsNoFiles) {
  const fs::path src = dir_ / "src";
  write_epub(src / "a.epub", "Alpha", "Ann Author");
  begin({src / "a.epub"});
  import_commit_fault_for_tests(SQLITE_FULL);
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::finished);
  EXPECT_EQ(item(src / "a.epub", "state"), "failed");
  EXPECT_EQ(item(src / "a.epub", "code"), "disk_full");
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM books"), 0);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM files"), 0);
  EXPECT_EQ(files_below(staging()), 0u);
  std::size_t outside_hidden = 0;
  for (const auto& entry : fs::recursive_directory_iterator(library_->root))
    if (entry.is_regular_file() && entry.path().string().find("/.tarnobooks/") == std::string::npos) ++outside_hidden;
  EXPECT_EQ(outside_hidden, 0u);
}

// Each durable group flushes its placed files in one pass while its
// transaction is still open: another connection sees none of the group's
// books at flush time, only those of groups flushed before.
TEST_F(ImportRun, EachGroupIsFlushedOnceBeforeItCommits) {
  const fs::path src = dir_ / "src";
  for (int i = 0; i < 5; ++i)
    write_epub(src / ("f" + std::to_string(i) + ".epub"), "Flush " + std::to_string(i), "Ann");
  begin({src});
  options_.durable_copies = true;
  options_.flush_batch = 2;
  auto reader = sql::Database::open((library_->root / ".tarnobooks" / "library.sqlite").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader.has_value());
  std::size_t flushed_books = 0;
  std::vector<std::string> problems;
  import_flush_hook_for_tests([&](const std::vector<fs::path>& paths) {
    std::size_t books = 0;
    for (const fs::path& p : paths)
      if (p.extension() == ".epub") ++books;
    auto st = reader->prepare("SELECT count(*) FROM books");
    const std::int64_t committed = st && st->step().value_or(false) ? st->column_int(0) : -1;
    if (committed != static_cast<std::int64_t>(flushed_books)) problems.push_back("committed before its flush");
    if (sqlite3_get_autocommit(library_->writer().get()) != 0) problems.push_back("flushed outside the transaction");
    if (paths.empty() || paths.back() != opening::import_placing_list(library_->root)) problems.push_back("no list");
    flushed_books += books;
    return 0;
  });
  auto outcome = run();
  import_flush_hook_for_tests({});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::finished);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(flushed_books, 5u);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM books"), 5);
}

TEST_F(ImportRun, GroupWhoseFlushFailsLeavesNoRowsNoFiles) {
  struct Case {
    const char* name;
    int error;
    const char* code;
  };
  const Case cases[] = {{"disk full", ENOSPC, "disk_full"}, {"input/output error", EIO, "library_error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_ / c.name;
    write_epub(src / "a.epub", std::string("Alpha ") + c.name, "Ann Author");
    begin({src / "a.epub"});
    options_.durable_copies = true;
    import_flush_hook_for_tests([&](const std::vector<fs::path>&) { return c.error; });
    auto outcome = run();
    import_flush_hook_for_tests({});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, ImportRunOutcome::finished);
    EXPECT_EQ(item(src / "a.epub", "state"), "failed");
    EXPECT_EQ(item(src / "a.epub", "code"), c.code);
    EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM books"), 0);
    EXPECT_EQ(files_below(staging()), 0u);
    std::size_t outside_hidden = 0;
    for (const auto& entry : fs::recursive_directory_iterator(library_->root))
      if (entry.is_regular_file() && entry.path().string().find("/.tarnobooks/") == std::string::npos) ++outside_hidden;
    EXPECT_EQ(outside_hidden, 0u);
    EXPECT_TRUE(fs::exists(src / "a.epub"));
  }
}

TEST_F(ImportRun, PauseThenLibraryGoneLeavesItemsPendingAndTheJobResumable) {
  const fs::path src = dir_ / "src";
  for (int i = 0; i < 40; ++i)
    write_epub(src / ("b" + std::to_string(i) + ".epub"), "Book " + std::to_string(i), "Ann");
  begin({src});
  bool closed = false;
  auto outcome = run([&](const ImportJobCounts& counts, ImportJobState state) {
    if (counts.imported > 0 && state == ImportJobState::running && !closed) job_signal_set(control_, JobSignal::pause);
    if (state == ImportJobState::paused && !closed) {
      closed = true;
      available_ = false;  // the library is closed while the import is paused
      job_signal_set(control_, JobSignal::run);
    }
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::stopped);
  EXPECT_GT(count_of(*library_, "SELECT count(*) FROM import_items WHERE state = 'pending'"), 0);
  EXPECT_EQ(files_below(staging()), 0u);
  auto latest = import_job_latest(library_->writer());
  // A pause reported through a recording is not stored; either way the job stays unfinished.
  EXPECT_TRUE((*latest)->state == ImportJobState::paused || (*latest)->state == ImportJobState::running);

  available_ = true;
  outcome = run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::finished);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM books"), 40);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM import_items WHERE state = 'imported'"), 40);
}

TEST_F(ImportRun, CancelStopsTakingItemsAndLeavesTheRestPending) {
  const fs::path src = dir_ / "src";
  for (int i = 0; i < 40; ++i)
    write_epub(src / ("c" + std::to_string(i) + ".epub"), "Cancel " + std::to_string(i), "Ann");
  begin({src});
  // The first item goes through; every later one waits at the gate until the
  // cancel is set, so the cancel lands however fast the workers are.
  WorkerGate gate;
  std::vector<ImportJobState> reports;
  auto outcome = run([&](const ImportJobCounts& counts, ImportJobState state) {
    reports.push_back(state);
    if (counts.imported > 0) {
      job_signal_set(control_, JobSignal::cancel);
      gate.open();
    }
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(gate.timed_out());
  EXPECT_EQ(*outcome, ImportRunOutcome::cancelled);
  EXPECT_EQ(reports.back(), ImportJobState::cancelled);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM import_items WHERE state = 'imported'"), 1);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM import_items WHERE state = 'pending'"), 39);
  EXPECT_EQ(files_below(staging()), 0u);
  auto latest = import_job_latest(library_->writer());
  EXPECT_EQ((*latest)->state, ImportJobState::cancelled);
  EXPECT_EQ(count_of(*library_, "SELECT count(*) FROM books"),
            count_of(*library_, "SELECT count(*) FROM import_items WHERE state = 'imported'"));
}

TEST_F(ImportRun, NoJobOrUnavailableLibraryRunsNothing) {
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::none);
  begin({});
  available_ = false;
  outcome = run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ImportRunOutcome::none);
  available_ = true;
  outcome = run();
  EXPECT_EQ(outcome.value_or(ImportRunOutcome::none), ImportRunOutcome::finished);
}

}  // namespace
}  // namespace tarno::import

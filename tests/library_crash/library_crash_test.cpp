#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "records/book_insert.h"
#include "backup/snapshot.h"
#include "opening/store_open.h"
#include "store/test_folder.h"
#include "import/import_jobs.h"
#include "import/import_outcome.h"
#include "import/import_runner.h"
#include "import/import_source.h"

namespace tarno::library_crash {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::backup;
using namespace ::tarno::records;
using namespace ::tarno::opening;
using namespace ::tarno::import;
namespace {

constexpr int kBatch = 500;

// The child: creates the library, then inserts books in batches forever,
// telling the parent after each commit and once half way through a batch.
[[noreturn]] void insert_until_killed(const std::filesystem::path& root, int report_fd) {
  auto lib = library_create_at(root, {"crash", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
  if (!lib) ::_exit(3);
  sql::Database& db = (*lib)->writer();
  for (long n = 0;; ++n) {
    if (!db.exec("BEGIN")) ::_exit(4);
    for (int i = 0; i < kBatch; ++i) {
      BookMeta meta;
      meta.title = "Book " + std::to_string(n) + "-" + std::to_string(i);
      meta.people.push_back({"Author " + std::to_string(i % 37), "author", std::nullopt});
      meta.tags.push_back("tag" + std::to_string(i % 11));
      if (!book_insert(db, meta, "file", {}, {})) ::_exit(5);
      if (i == kBatch / 2) (void)!::write(report_fd, n >= 3 ? "M" : "m", 1);
    }
    if (!db.exec("COMMIT")) ::_exit(6);
  }
}

TEST(LibraryCrash, KilledWriterLeavesAWholeDatabase) {
  testing::TestFolder dir;
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipefd[0]);
    insert_until_killed(dir.path(), pipefd[1]);
  }
  ::close(pipefd[1]);
  // Kill in the middle of the fourth batch's transaction.
  char note = 0;
  while (note != 'M') {
    ASSERT_EQ(::read(pipefd[0], &note, 1), 1) << "the child stopped before it was killed";
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(pipefd[0]);

  auto lib = library_store_open(dir.path(), {"crash", LibraryOpenOptions::Mode::normal}, std::nullopt);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_TRUE(database_quick_check((*lib)->writer()));
  auto count = live_book_count(**lib);
  ASSERT_TRUE(count);
  EXPECT_GE(*count, 3 * kBatch);
  EXPECT_EQ(*count % kBatch, 0) << "a batch was committed in part";
}

constexpr int kImportBooks = 40;
constexpr int kKillAtPlacement = 25;  // inside the second group of 16

const LibraryOpenOptions kImportOpen{"crash", LibraryOpenOptions::Mode::normal};

ImportRunOptions crash_import_options() {
  ImportRunOptions options;
  options.worker_count = 2;
  options.flush_batch = 16;
  options.durable_copies = false;
  return options;
}

Result<ImportRunOutcome> import_run_on(Library& library) {
  JobControl control;
  return import_job_run(
      [&](const LibraryAction& action) {
        action(library);
        return true;
      },
      control, crash_import_options(), [](const ImportJobCounts&, ImportJobState) {});
}

// The child: opens the library and runs its import job; the process kills
// itself when a book file of the second group has just been moved into place.
[[noreturn]] void import_until_killed(const std::filesystem::path& root) {
  auto lib = library_store_open(root, kImportOpen, std::nullopt);
  if (!lib) ::_exit(3);
  int placed = 0;
  import_placed_hook_for_tests([&placed] {
    if (++placed == kKillAtPlacement) ::kill(::getpid(), SIGKILL);
  });
  (void)import_run_on(**lib);
  ::_exit(4);  // the import finished without reaching the kill
}

// Regular files below the library folder, outside its hidden folder.
std::set<std::string> book_files_on_disk(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".tarnobooks") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.insert(it->path().lexically_relative(root).generic_string());
  }
  return out;
}

// A crash between moving a book file into place and committing its group
// leaves no untracked copy: the next open removes it, the resumed job places
// the book again under its own name, and the folder holds exactly the files
// the database names.
TEST(LibraryCrash, KilledImportLeavesExactlyTheRecordedFiles) {
  testing::TestFolder dir;
  const std::filesystem::path root = dir / "lib";
  const std::filesystem::path source = dir / "src";
  std::filesystem::create_directories(source);
  for (int i = 0; i < kImportBooks; ++i) {
    testing::write_text(source / ("book" + std::to_string(i) + ".fb2"),
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
                        "<author><first-name>Ann</first-name><last-name>Writer</last-name></author>"
                        "<book-title>Book " +
                            std::to_string(i) +
                            "</book-title></title-info></description>"
                            "<body><section><p>Text " +
                            std::to_string(i) + "</p></section></body></FictionBook>");
  }
  {
    auto lib = library_create_at(root, kImportOpen, LibraryNames{"Unknown Author", "Untitled"}, false);
    ASSERT_TRUE(lib) << lib.error().display();
    ASSERT_TRUE(import_job_begin(**lib, import_paths_expand({source})));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) import_until_killed(root);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  auto lib = library_store_open(root, kImportOpen, std::nullopt);
  ASSERT_TRUE(lib) << lib.error().display();
  auto outcome = import_run_on(**lib);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, ImportRunOutcome::finished);

  std::set<std::string> recorded;
  auto st = (*lib)->writer().prepare("SELECT path FROM files");
  ASSERT_TRUE(st);
  while (st->step().value_or(false)) recorded.insert(st->column_text(0));
  EXPECT_EQ(recorded.size(), static_cast<std::size_t>(kImportBooks));
  EXPECT_EQ(book_files_on_disk(root), recorded);
  for (const std::string& path : recorded) EXPECT_EQ(path.find(" (2)"), std::string::npos) << path;
}

}  // namespace
}  // namespace tarno::library_crash

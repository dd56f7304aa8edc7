#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "records/book_insert.h"
#include "backup/snapshot.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::library_crash {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::backup;
using namespace ::tarno::records;
using namespace ::tarno::opening;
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

}  // namespace
}  // namespace tarno::library_crash

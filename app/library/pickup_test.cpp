#include "app/library/pickup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/time.h"
#include "records/book_paths.h"
#include "store/fsutil.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Seen = PickupMemory::Seen;

std::vector<std::string> relatives(const std::vector<PickupCandidate>& found) {
  std::vector<std::string> out;
  for (const auto& c : found) out.push_back(c.relative);
  return out;
}

TEST(PickupWalk, FindsOnlyUnknownBookFilesAndNeverFollowsLinks) {
  TempDir dir;
  fs::path root = dir.path() / "Lib";
  fs::path outside = dir.path() / "Outside";
  write_file(outside / "linked.epub", "outside book");
  write_file(outside / "in-linked-folder.epub", "outside book");
  struct File {
    std::string path;
    std::string bytes;
  };
  std::vector<File> files = {
      {"Author/Book.epub", "a book"},
      {"Author/UPPER.EPUB", "loud book"},
      {"Author/Story.fb2.zip", "zipped"},
      {"Author/notes.md", "not a book"},
      {"Author/cover.jpg", "not a book"},
      {"Author/empty.epub", ""},
      {"Author/.hidden.epub", "hidden"},
      {"Author/._Book.epub", "resource fork"},
      {".secret/a.epub", "hidden folder"},
      {"~$draft/a.epub", "office temp folder"},
      {"$Recycle.Bin/a.epub", "recycled"},
      {".tarnobooks/import/a.epub", "staging"},
      {"Known.epub", "already a library file"},
      {"Moved.epub", "moved content"},  // same size and hash as a missing file
      {"Alike.epub", "other content"},  // same size as a missing file, other hash
  };
  for (const File& f : files) write_file(root / f.path, f.bytes);
  fs::create_symlink(outside / "linked.epub", root / "link.epub");
  fs::create_symlink(outside, root / "LinkedFolder");

  PickupKnown known;
  known.path_keys.insert(::tarno::records::path_key_of("known.EPUB"));
  auto moved = ::tarno::store::sha256_file(root / "Moved.epub");
  ASSERT_TRUE(moved);
  known.missing_by_size[moved->size].insert(moved->sha256);
  ASSERT_EQ(fs::file_size(root / "Alike.epub"), moved->size);

  auto found = pickup_walk(root, known);
  EXPECT_EQ(relatives(found),
            (std::vector<std::string>{"Alike.epub", "Author/Book.epub", "Author/Story.fb2.zip", "Author/UPPER.EPUB"}));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[1].size, 6u);
  EXPECT_GT(found[1].mtime_ms, 0);
}

TEST(PickupWalk, AFolderThatIsGoneGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(pickup_walk(dir.path() / "gone", {}).empty());
  write_file(dir.path() / "file.epub", "x");
  EXPECT_TRUE(pickup_walk(dir.path() / "file.epub", {}).empty());  // not a folder
}

TEST(HandedList, LinesAreReadByTheStoredRules) {
  struct Case {
    std::string name;
    std::string text;
    std::map<std::string, Seen> expected;
  };
  std::vector<Case> cases = {
      {"plain lines", "10\t1000\ta/b.epub\n20\t-5\tc.epub\n", {{"a/b.epub", {10, 1000}}, {"c.epub", {20, -5}}}},
      {"carriage return dropped, no final line feed",
       "10\t1\tx.epub\r\n11\t2\ty.epub",
       {{"x.epub", {10, 1}}, {"y.epub", {11, 2}}}},
      {"plus signs", "+7\t+8\tp.epub\n", {{"p.epub", {7, 8}}}},
      {"tabs inside the path are kept", "1\t2\tname\twith\ttabs.epub\n", {{"name\twith\ttabs.epub", {1, 2}}}},
      {"one tab only", "1\tno-second-tab.epub\n", {}},
      {"bad numbers", "x\t1\ta.epub\n1\t1.5\tb.epub\n-1\t1\tc.epub\n1\t+-1\td.epub\n", {}},
      {"size too large", "18446744073709551616\t1\ta.epub\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handed_list_parse(c.text), c.expected);
  }
}

TEST(HandedList, WrittenSortedWithoutUnreadablePathsAndReadBack) {
  TempDir dir;
  fs::path file = dir.path() / "pickup-handed.tsv";
  std::map<std::string, Seen> handed = {
      {"b.epub", {2, 20}}, {"a.epub", {1, -10}}, {"bad\nname.epub", {3, 30}}, {"tab\tname.epub", {4, 40}}};
  ASSERT_FALSE(handed_list_write(file, handed).has_value());
  auto text = base::read_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "1\t-10\ta.epub\n2\t20\tb.epub\n");
  handed.erase("bad\nname.epub");
  handed.erase("tab\tname.epub");
  EXPECT_EQ(handed_list_read(file), handed);
  EXPECT_TRUE(handed_list_read(dir.path() / "missing.tsv").empty());
  // A folder that is gone: an error text, nothing left behind.
  EXPECT_TRUE(handed_list_write(dir.path() / "gone" / "pickup-handed.tsv", handed).has_value());
}

// Sets a file's modification time to `ms` milliseconds since 1970.
void set_mtime(const fs::path& path, std::int64_t ms) {
  timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct PickupFixture : Fixture {
  std::int64_t now_ms = 1'800'000'000'000;
  fs::path root;
  PickupFixture() {
    base::set_clock_for_tests([this] { return base::SystemTime(std::chrono::milliseconds(now_ms)); });
    root = open_library();
  }
  ~PickupFixture() { base::set_clock_for_tests({}); }

  void pass() {
    library_folder_pickup(app);
    while (imports().worker_running.load()) std::this_thread::yield();
  }
  std::int64_t items() { return sql_int("SELECT count(*) FROM import_items"); }
  std::string handed_text() { return base::read_file(root / ".tarnobooks" / "pickup-handed.tsv").value_or(""); }
  std::optional<std::string> settling() { return imports().settling(); }
};

TEST(FolderPickup, HandsASettledFileOverOnceAndForgetsItWhenGone) {
  PickupFixture f;
  fs::path book = f.root / "Drop" / "New.EPUB";
  write_file(book, "new book bytes");
  set_mtime(book, f.now_ms - 1000);

  // First sight: settling, the next pass comes sooner.
  f.pass();
  EXPECT_EQ(f.items(), 0);
  EXPECT_EQ(f.settling(), std::optional<std::string>("New.EPUB"));
  EXPECT_TRUE(f.libs().marks().pickup_fast);

  // Unchanged but younger than 5 s: still settling.
  f.now_ms += 3000;
  f.pass();
  EXPECT_EQ(f.items(), 0);

  // Unchanged and old enough: handed over and remembered.
  f.now_ms += 2000;
  f.pass();
  EXPECT_EQ(f.items(), 1);
  EXPECT_EQ(f.imports().picked_up.load(), 1u);
  EXPECT_FALSE(f.settling().has_value());
  EXPECT_FALSE(f.libs().marks().pickup_fast);
  EXPECT_EQ(f.handed_text(), fmt::format("14\t{}\tDrop/New.EPUB\n", f.now_ms - 6000));

  // The import did not take it in (no runner here): not handed over again.
  f.now_ms += 120'000;
  f.pass();
  f.pass();
  EXPECT_EQ(f.items(), 1);

  // Touched: handed over once more after it settles again.
  set_mtime(book, f.now_ms - 10'000);
  f.pass();
  f.pass();
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE path LIKE '%New.EPUB'"), 2);

  // Deleted: its line goes at the next pass.
  fs::remove(book);
  f.pass();
  EXPECT_EQ(f.handed_text(), "");
}

TEST(FolderPickup, ReadOnlyLibraryOrBusyImportHandsNothingOver) {
  PickupFixture f;
  fs::path book = f.root / "a.epub";
  write_file(book, "bytes");
  set_mtime(book, f.now_ms - 60'000);
  f.libs().writer()->library->read_only = ::tarno::store::ReadOnlyState::requested;
  f.pass();
  f.pass();
  EXPECT_FALSE(fs::exists(f.root / ".tarnobooks" / "pickup-handed.tsv"));
  f.libs().writer()->library->read_only = ::tarno::store::ReadOnlyState::writable;

  f.imports().worker_running.store(true);  // an import runs
  library_folder_pickup(f.app);
  library_folder_pickup(f.app);
  f.imports().worker_running.store(false);
  EXPECT_EQ(f.items(), 0);
  EXPECT_FALSE(f.libs().pickup_running.load());
}

TEST(FolderPickup, StartsTheMemoryAfreshForAnotherLibrary) {
  PickupFixture f;
  write_file(f.root / ".tarnobooks" / "pickup-handed.tsv", "5\t1\told.epub\n");
  f.pass();
  f.libs().with_pickup_memory([&](PickupMemory& memory) { EXPECT_EQ(*memory.memory_root, f.root); });
  fs::path other = f.open_library("Other");
  f.pass();
  f.libs().with_pickup_memory([&](PickupMemory& memory) {
    EXPECT_EQ(*memory.memory_root, other);
    EXPECT_TRUE(memory.handed.empty());
  });
}

}  // namespace
}  // namespace tarno::app::library

#include "app/library/import_waiting.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "app/library/import_flow.h"
#include "app/library/library_open.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::write_file;
using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(ImportWaiting, ParsesLinesAndSkipsDamagedOnes) {
  struct Case {
    const char* name;
    std::string text;
    std::deque<std::string> paths;
    std::uint64_t dropped;
    std::uint64_t skipped;
  };
  const Case cases[] = {
      {"empty file", "", {}, 0, 0},
      {"paths in file order", "{\"path\":\"/b.epub\"}\n{\"path\":\"/a.epub\"}\n", {"/b.epub", "/a.epub"}, 0, 0},
      {"last line without line feed", "{\"path\":\"/a.epub\"}\n{\"path\":\"/b.epub\"}", {"/a.epub", "/b.epub"}, 0, 0},
      {"carriage returns dropped", "{\"path\":\"/a.epub\"}\r\n{\"dropped\":3}\r\n", {"/a.epub"}, 3, 0},
      {"white space around the value", "  {\"path\" : \"/a.epub\"}\t\n", {"/a.epub"}, 0, 0},
      {"dropped lines add up", "{\"dropped\":2}\n{\"path\":\"/a.epub\"}\n{\"dropped\":5}\n", {"/a.epub"}, 7, 0},
      {"empty line", "{\"path\":\"/a.epub\"}\n\n{\"path\":\"/b.epub\"}\n", {"/a.epub", "/b.epub"}, 0, 1},
      {"another member", "{\"file\":\"/a.epub\"}\n", {}, 0, 1},
      {"two members", "{\"path\":\"/a.epub\",\"dropped\":1}\n", {}, 0, 1},
      {"path not a text", "{\"path\":5}\n", {}, 0, 1},
      {"dropped negative", "{\"dropped\":-1}\n", {}, 0, 1},
      {"dropped a fraction", "{\"dropped\":1.5}\n", {}, 0, 1},
      {"bare string", "\"/a.epub\"\n", {}, 0, 1},
      {"characters after the value", "{\"path\":\"/a.epub\"} x\n", {}, 0, 1},
      {"cut off half-way", "{\"path\":\"/a.epub\"}\n{\"path\":\"/b.ep", {"/a.epub"}, 0, 1},
      {"not UTF-8 read as U+FFFD", "{\"path\":\"/a\xFF.epub\"}\n", {"/a\xEF\xBF\xBD.epub"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingFileContent got = import_waiting_parse(c.text);
    EXPECT_EQ(got.paths, c.paths);
    EXPECT_EQ(got.dropped, c.dropped);
    EXPECT_EQ(got.skipped_lines, c.skipped);
  }
}

TEST(ImportWaiting, KeepsAtMostTheLimitAndCountsTheRest) {
  std::string text;
  for (std::size_t i = 0; i < WaitingList::kLimit + 2; ++i)
    text += Json{{"path", fmt::format("/b/{}.epub", i)}}.dump() + "\n";
  text += "{\"dropped\":4}\n";
  WaitingFileContent got = import_waiting_parse(text);
  ASSERT_EQ(got.paths.size(), WaitingList::kLimit);
  EXPECT_EQ(got.paths.front(), "/b/0.epub");
  EXPECT_EQ(got.paths.back(), fmt::format("/b/{}.epub", WaitingList::kLimit - 1));
  EXPECT_EQ(got.dropped, 6u);
}

TEST(ImportWaiting, RestoreFillsTheListAndShowsItsCount) {
  Fixture f;
  fs::path data = f.dir.path() / "data";
  write_file(data / kWaitingFileName, "{\"path\":\"/a.epub\"}\n{\"path\":\"/b.epub\"}\nbroken\n{\"dropped\":2}\n");
  import_waiting_restore(f.app, data, true);
  f.imports().with_waiting([&](const WaitingList& w) {
    EXPECT_EQ(w.paths, (std::deque<std::string>{"/a.epub", "/b.epub"}));
    EXPECT_EQ(w.dropped, 2u);
    EXPECT_EQ(w.file, data / kWaitingFileName);
  });
  auto shown = f.events("library-import");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["waiting"], 2);
  EXPECT_EQ(shown[0]["waitingDropped"], 2);
  EXPECT_TRUE(fs::exists(data / kWaitingFileName)) << "read back, not rewritten";

  // No data folder: an empty list without a file.
  Fixture g;
  import_waiting_restore(g.app, g.dir.path() / "data", false);
  g.imports().with_waiting([](const WaitingList& w) {
    EXPECT_TRUE(w.paths.empty());
    EXPECT_FALSE(w.file.has_value());
  });
}

// Paths that waited when the program ended are imported once a library opens
// in the next run, and the file is cleared only then.
TEST(ImportWaiting, ARestartInTheMiddleOfAWaitingListLosesNothing) {
  Fixture first;
  fs::path data = first.dir.path() / "data";
  import_waiting_restore(first.app, data, true);
  std::vector<std::string> books;
  for (const char* name : {"a.epub", "b.epub", "c.epub"}) {
    write_file(first.dir.path() / "in" / name, "x");
    books.push_back((first.dir.path() / "in" / name).string());
  }
  ASSERT_TRUE(import_start(first.app, {books[0], books[1]}).has_value());
  ASSERT_TRUE(import_start(first.app, {books[2]}).has_value());
  ASSERT_TRUE(fs::exists(data / kWaitingFileName));

  Fixture next;  // the next run, on the same data folder
  import_waiting_restore(next.app, data, true);
  next.imports().with_waiting(
      [&](const WaitingList& w) { EXPECT_EQ(w.paths, (std::deque<std::string>(books.begin(), books.end()))); });
  library_open_at(next.app, next.dir.path() / "Lib", AccessMode::normal, OpenRequest::open_or_create,
                  ::tarno::store::LibraryNames{"Unknown", "Untitled"});
  next.settle();
  EXPECT_EQ(next.sql_int("SELECT count(*) FROM import_items"), 3);
  next.imports().with_waiting([](const WaitingList& w) { EXPECT_TRUE(w.paths.empty()); });
  EXPECT_FALSE(fs::exists(data / kWaitingFileName));
}

}  // namespace
}  // namespace tarno::app::library

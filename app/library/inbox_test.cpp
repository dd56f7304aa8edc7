#include "app/library/inbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "app/library/test_support.h"
#include "settings/settings_store.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::write_file;
namespace fs = std::filesystem;

std::string digest(char c) { return std::string(64, c); }

TEST(InboxSeen, ReadingIsLenient) {
  std::string good = digest('a');
  struct Case {
    std::string name;
    std::string text;
    std::size_t global;
    std::size_t libraries;
  };
  std::vector<Case> cases = {
      {"no version", R"({"seen": [{"sha256": ")" + good + R"(", "size": 1}]})", 0, 0},
      {"only version", R"({"version": 7})", 0, 0},
      {"syntax error", R"({"version": 1, )", 0, 0},
      {"key twice", R"({"version": 1, "version": 1})", 0, 0},
      {"wrong type", R"({"version": 1, "seen": {}})", 0, 0},
      {"upper-case digest dropped",
       R"({"version": 1, "seen": [{"sha256": ")" + std::string(64, 'A') + R"(", "size": 1}]})", 0, 0},
      {"blank uid dropped",
       R"({"version": 1, "by_library": {"   ": [], "u1": [{"sha256": ")" + good + R"(", "size": 2}]}})", 0, 1},
      {"array form", R"([1, [{"sha256": ")" + good + R"(", "size": 1}]])", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenStore store = inbox_seen_parse(c.text);
    EXPECT_EQ(store.seen.size(), c.global);
    EXPECT_EQ(store.by_library.size(), c.libraries);
  }
}

TEST(InboxSeen, RecordingAdoptsOldListAndKeepsTheBound) {
  SeenStore store;
  store.seen.insert({digest('1'), 1});
  EXPECT_TRUE(inbox_seen_contains(store, "lib-a", digest('1'), 1));  // old list applies to all
  inbox_seen_record(store, "lib-a", digest('2'), 2);
  EXPECT_TRUE(store.seen.empty());
  EXPECT_TRUE(inbox_seen_contains(store, "lib-a", digest('1'), 1));
  EXPECT_FALSE(inbox_seen_contains(store, "lib-b", digest('1'), 1));

  SeenStore full;
  for (std::size_t i = 0; i < kSeenListLimit; ++i) full.by_library["u"].insert({fmt::format("{:064x}", i + 1), 1});
  inbox_seen_record(full, "u", fmt::format("{:064x}", kSeenListLimit + 5), 1);
  EXPECT_EQ(full.by_library["u"].size(), kSeenListLimit);
  EXPECT_FALSE(inbox_seen_contains(full, "u", fmt::format("{:064x}", 1), 1));  // smallest went first
}

TEST(InboxSeen, SaveCreatesFolderAndRoundTrips) {
  testing::TempDir dir;
  fs::path data = dir.path() / "missing" / "data";
  SeenStore store;
  inbox_seen_record(store, "u1", digest('b'), 9);
  ASSERT_TRUE(inbox_seen_save(store, data));
  auto text = base::read_file(data / kSeenFileName);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      "{\n  \"version\": 1,\n  \"seen\": [],\n  \"by_library\": {\n    \"u1\": [\n      {\n        \"sha256\": \"" +
          digest('b') + "\",\n        \"size\": 9\n      }\n    ]\n  }\n}");
  EXPECT_EQ(inbox_seen_read(data), store);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(data)) entries += e.path().filename() != kSeenFileName;
  EXPECT_EQ(entries, 0u);  // no temporary file left
}

struct InboxFixture : Fixture {
  fs::path inbox = dir.path() / "inbox";
  InboxFixture() {
    fs::create_directories(inbox);
    open_library();
    settings::AppSettings s;
    s.inbox_folders = {inbox};
    std::lock_guard lock(settings::settings_lock());
    if (!settings::settings_save(dir.path() / "data", s)) throw std::runtime_error("settings not saved");
  }
  std::int64_t items() { return sql_int("SELECT count(*) FROM import_items"); }
};

TEST(Inbox, HandsOverOnSecondAgreeingPassAndNeverTheSameContentTwice) {
  InboxFixture f;
  write_file(f.inbox / "a.epub", "content one");
  auto first = inbox_scan(f.app, false);
  EXPECT_TRUE(first.pending);
  EXPECT_EQ(first.taken, 0u);
  EXPECT_EQ(f.items(), 0);

  auto second = inbox_scan(f.app, false);
  EXPECT_EQ(second.taken, 1u);
  EXPECT_EQ(f.items(), 1);
  while (f.imports().worker_running.load()) std::this_thread::yield();

  // The same content under a new name is dropped at its first fingerprint.
  write_file(f.inbox / "copy.epub", "content one");
  EXPECT_EQ(inbox_scan(f.app, false).taken, 0u);
  EXPECT_EQ(inbox_scan(f.app, false).taken, 0u);
  EXPECT_EQ(f.items(), 1);
  EXPECT_TRUE(f.app.states().get<InboxState>().settle_table.empty());

  // The seen record was written for this library.
  auto saved = inbox_seen_read(f.dir.path() / "data");
  EXPECT_EQ(saved.by_library.size(), 1u);
}

TEST(Inbox, ChangingFileWaitsUntilTwoPassesAgree) {
  InboxFixture f;
  write_file(f.inbox / "a.epub", "one");
  EXPECT_EQ(inbox_scan(f.app, false).taken, 0u);
  write_file(f.inbox / "a.epub", "one two");
  EXPECT_EQ(inbox_scan(f.app, false).taken, 0u);
  EXPECT_EQ(inbox_scan(f.app, false).taken, 1u);
}

TEST(Inbox, CandidateNames) {
  testing::TempDir dir;
  struct Case {
    std::string relative;
    bool found;
  };
  std::string deep = "d";
  for (int i = 1; i < 16; ++i) deep += "/d";
  std::vector<Case> cases = {
      {"book.epub", true},
      {"THUMBS.DB", false},
      {"x.epub.CRDOWNLOAD", false},
      {"~$lock.epub", false},
      {".hidden.epub", false},
      {"y.epub.part", false},
      {".dot/in-hidden.epub", false},
      {"notes.xyz", false},
      {deep + "/level16.epub", true},
      {deep + "/d/level17.epub", false},
  };
  for (const Case& c : cases) write_file(dir.path() / c.relative, "x");
  write_file(dir.path() / "empty.epub", "");
  std::map<fs::path, SettleMark> found;
  inbox_folder_walk(dir.path(), 0, found);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(found.count(dir.path() / c.relative), c.found ? 1u : 0u);
  }
  EXPECT_EQ(found.count(dir.path() / "empty.epub"), 0u);
}

TEST(Inbox, NoPassWithoutWritableLibraryOrInsideLibrary) {
  InboxFixture f;
  {
    settings::AppSettings s;
    s.inbox_folders = {f.libs().writer()->path.value() / "drop"};
    std::lock_guard lock(settings::settings_lock());
    ASSERT_TRUE(settings::settings_save(f.dir.path() / "data", s));
  }
  write_file(f.libs().writer()->path.value() / "drop" / "a.epub", "x");
  EXPECT_FALSE(inbox_scan(f.app, false).pending);  // a folder inside the library is not walked
  f.libs().writer()->library->read_only = ::tarno::store::ReadOnlyState::requested;
  EXPECT_FALSE(inbox_scan(f.app, true).pending);
}

}  // namespace
}  // namespace tarno::app::library

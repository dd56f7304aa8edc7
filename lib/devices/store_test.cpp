#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/atomic_file.h"
#include "devices/records_io.h"
#include "devices/store.h"
#include "devices/test_support.h"

namespace tarno::devices {
namespace {
namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(DevicesStore, VersionZeroIsTakenAndWrittenBackAsOne) {
  testing::TempDir dir;
  ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", R"({"version": 0, "reader_import": null})"));
  LoadResult loaded = devices_json_load(dir.path());
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.store.records.version, 0u);
  ASSERT_TRUE(devices_json_write(loaded.store));
  EXPECT_EQ(base::read_file(dir / "devices.json").value(),
            "{\n  \"version\": 1,\n  \"devices\": [],\n  \"jobs\": []\n}");
}

// A large file is read into huge pages and its lists are read element by
// element: it loads as written whatever its size against the page size, and
// a damaged record in it is named and the file kept aside as for a small one.
TEST(DevicesStore, LargeFileLoadsAsWrittenAndSalvagesDamage) {
  Records r;
  r.version = 1;
  for (int i = 0; i < 4; ++i) r.devices.push_back(testing::sample_device(i, 100));
  for (int i = 0; i < 6; ++i) r.jobs.push_back(testing::sample_job(i, 600));
  const std::string text = records_serialize(r);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    std::string name;
    std::size_t tail;  // the file's size modulo the page size, reached with trailing blanks
  };
  for (const Case& c :
       std::vector<Case>{{"ends on a page", 0}, {"padding crosses a page", page - 10}, {"short last page", 100}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string file = text;
    file.append((c.tail + page - file.size() % page) % page, ' ');
    ASSERT_EQ(file.size() % page, c.tail);
    ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", file));
    LoadResult loaded = devices_json_load(dir.path());
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(records_serialize(loaded.store.records), text);
  }

  testing::TempDir dir;
  std::string damaged = text;
  const std::string title = "\"title\": \"A Book Title Number 7\"";
  damaged.replace(damaged.find(title), title.size(), "\"title\": 7");
  ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", damaged));
  LoadResult loaded = devices_json_load(dir.path());
  ASSERT_EQ(loaded.store.records.jobs.size(), 6u);
  EXPECT_EQ(loaded.store.records.jobs[0].items.size(), 599u);
  EXPECT_EQ(loaded.store.records.jobs[0].items[7].book, 8);
  ASSERT_FALSE(loaded.problems.empty());
  EXPECT_NE(loaded.problems[0].find("jobs[0]: items[7]: "), std::string::npos) << loaded.problems[0];
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_EQ(base::read_file(*loaded.set_aside).value(), damaged);
}

// A file large enough to be read in pieces on several threads, its items
// read into the load's arenas: what is loaded is what was written.
TEST(DevicesStore, VeryLargeFileReadInPiecesLoadsAsWritten) {
  Records r;
  r.version = 1;
  r.devices.push_back(testing::sample_device(0, 10));
  for (int i = 0; i < 3; ++i) r.jobs.push_back(testing::sample_job(i, 6000));
  const std::string text = records_serialize(r);
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  testing::TempDir dir;
  ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", text));
  LoadResult loaded = devices_json_load(dir.path());
  EXPECT_TRUE(loaded.problems.empty());
  ASSERT_EQ(loaded.store.records.jobs.size(), 3u);
  Records copy = loaded.store.records;  // copies own their texts
  loaded = LoadResult();
  EXPECT_EQ(copy.jobs[2].items[5999].path, "TarnoBooks/Author 299/A Book Title Number 5999 - Author 299.kepub.epub");
  EXPECT_EQ(records_serialize(copy), text);
}

// The element reading of a large file lays items over the text it has read;
// where it then gives up (a "-0" in a late job, a job that is not JSON), the
// whole reading still sees the file as it is on disk.
TEST(DevicesStore, LargeFileLeftToTheWholeReadingIsReadAgain) {
  Records r;
  r.version = 1;
  r.devices.push_back(testing::sample_device(0, 10));
  for (int i = 0; i < 6; ++i) r.jobs.push_back(testing::sample_job(i, 600));
  const std::string text = records_serialize(r);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  const std::string last_book = "\"book\": 599,";
  const std::size_t at = text.rfind(last_book);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    std::string name;
    std::string replacement;
    bool loads;
  };
  for (const Case& c :
       std::vector<Case>{{"negative zero", "\"book\": -0,", true}, {"not JSON", "\"book\": 599,,", false}}) {
    SCOPED_TRACE(c.name);
    std::string file = text;
    file.replace(at, last_book.size(), c.replacement);
    testing::TempDir dir;
    ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", file));
    LoadResult loaded = devices_json_load(dir.path());
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(base::read_file(*loaded.set_aside).value(), file);  // kept as it was
    if (!c.loads) {
      EXPECT_TRUE(loaded.store.records.jobs.empty());
      continue;
    }
    auto whole = records_parse(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(records_serialize(loaded.store.records), records_serialize(whole->records));
    ASSERT_EQ(loaded.store.records.jobs.size(), 6u);
    EXPECT_EQ(loaded.store.records.jobs[5].items.size(), 599u);  // the item with "-0" is left out
    EXPECT_EQ(loaded.store.records.jobs[0].items[0].title, "A Book Title Number 0");
  }
}

TEST(DevicesStore, RemovedDataFolderIsMadeAgainOnTheNextSave) {
  testing::TempDir dir;
  DeviceStore store = devices_json_load(dir / "data").store;
  store.records.devices.push_back(testing::sample_device(1, 1));
  ASSERT_TRUE(devices_json_write(store));
  fs::remove_all(dir / "data");
  ASSERT_TRUE(devices_json_write(store));
  EXPECT_EQ(devices_json_load(dir / "data").store.records.devices.size(), 1u);
}

TEST(DevicesStore, FailedRenameLeavesNoTemporaryFileAndKeepsTheRecords) {
  testing::TempDir dir;
  fs::create_directories(dir / "devices.json" / "inside");  // a folder where the file belongs
  DeviceStore store = devices_json_load(dir.path()).store;
  store.records.devices.push_back(testing::sample_device(1, 1));
  auto written = devices_json_write(store);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "io.write");
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_EQ(store.records.devices.size(), 1u);
}

TEST(DevicesStore, FullDiskLeavesThePreviousFileWhole) {
  testing::TempDir dir;
  DeviceStore store = devices_json_load(dir.path()).store;
  store.records.devices.push_back(testing::sample_device(1, 1));
  ASSERT_TRUE(devices_json_write(store));
  std::string before = base::read_file(dir / "devices.json").value();
  store.records.devices.push_back(testing::sample_device(2, 50));
  base::set_write_fault_for_tests(100);
  auto written = devices_json_write(store);
  base::set_write_fault_for_tests(-1);
  EXPECT_FALSE(written);
  EXPECT_EQ(base::read_file(dir / "devices.json").value(), before);
  EXPECT_EQ(entries(dir.path()), 1u);
  ASSERT_TRUE(devices_json_write(store));  // the next save writes the changes
  EXPECT_EQ(devices_json_load(dir.path()).store.records.devices.size(), 2u);
}

TEST(DevicesStore, SavesOfALongSendAreBatched) {
  testing::TempDir dir;
  base::SystemTime clock = base::SystemTime{} + std::chrono::hours(24 * 365 * 57);
  base::set_clock_for_tests([&] { return clock; });
  DeviceStore store = devices_json_load(dir.path()).store;
  store.records.jobs.push_back(testing::sample_job(1, 1000));
  store.records.jobs.back().state = JobState::running;
  ASSERT_TRUE(devices_json_write(store));
  auto written_at = [&] { return fs::last_write_time(dir / "devices.json"); };
  int writes = 0;
  auto last = written_at();
  BatchPolicy policy;  // 64 changes or 2 s
  for (Item& item : store.records.jobs.back().items) {
    item.state = ItemState::writing;
    ASSERT_TRUE(devices_json_save_batched(store, policy));
    item.state = ItemState::done;
    ASSERT_TRUE(devices_json_save_batched(store, policy));
    clock += std::chrono::milliseconds(5);
    if (store.pending == 0) ++writes;
  }
  ASSERT_TRUE(devices_json_flush(store));
  base::set_clock_for_tests({});
  // 2,000 changes: one write per 64 of them instead of one per change.
  EXPECT_LE(writes, 2000 / 64 + 1);
  EXPECT_GE(writes, 2000 / 64);
  EXPECT_NE(written_at(), last);
  auto loaded = devices_json_load(dir.path()).store;
  for (const Item& item : loaded.records.jobs.back().items) ASSERT_EQ(item.state, ItemState::done);
}

TEST(DevicesStore, BatchIsWrittenOnceItsTimeIsUp) {
  testing::TempDir dir;
  base::SystemTime clock = base::SystemTime{} + std::chrono::hours(24 * 365 * 57);
  base::set_clock_for_tests([&] { return clock; });
  DeviceStore store = devices_json_load(dir.path()).store;
  ASSERT_TRUE(devices_json_write(store));
  ASSERT_TRUE(devices_json_save_batched(store));
  EXPECT_EQ(store.pending, 1u);
  clock += std::chrono::seconds(3);
  ASSERT_TRUE(devices_json_save_batched(store));
  EXPECT_EQ(store.pending, 0u);
  ASSERT_TRUE(devices_json_flush(store));  // nothing pending: nothing written
  base::set_clock_for_tests({});
}

TEST(DevicesStore, FallbackFolderIsPrivateAndNotPredictable) {
  testing::TempDir tmp;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_runtime = old_runtime ? old_runtime : "";
  const char* old_tmp = std::getenv("TMPDIR");
  std::string saved_tmp = old_tmp ? old_tmp : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // Someone else's folder under the old fixed name is never used.
  fs::create_directories(tmp / "tarnobooks-no-data-dir");
  auto a = devices_fallback_folder();
  auto b = devices_fallback_folder();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::lstat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  // A private runtime folder gives a stable place.
  fs::create_directories(tmp / "run");
  fs::permissions(tmp / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
  auto c = devices_fallback_folder();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, tmp / "run" / "tarnobooks-no-data-dir");
  EXPECT_EQ(*devices_fallback_folder(), *c);
  // One open to others is not.
  fs::permissions(tmp / "run", fs::perms::all, fs::perm_options::replace);
  auto d = devices_fallback_folder();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->parent_path(), tmp.path());

  if (saved_runtime.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  if (saved_tmp.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
}

}  // namespace
}  // namespace tarno::devices

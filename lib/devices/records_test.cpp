#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "devices/records_io.h"
#include "devices/store.h"
#include "devices/test_support.h"

namespace tarno::devices {
namespace {

constexpr std::string_view kDeviceA =
    R"({"key": "kobo:A", "vendor": "kobo", "name": "A", "added_at": "2026-01-01T00:00:00.000Z"})";
constexpr std::string_view kItemOk =
    R"({"book": 1, "title": "T", "from": "epub", "to": "epub", "size": 10, "dir": "Books", "stem": "t", "ext": "epub", "state": "done"})";

std::string job(std::string_view id, std::string_view items, std::string_view state = "done") {
  return fmt::format(
      R"({{"id": "{}", "device": "kobo:A", "library": "L", "created_at": "2026-01-01T00:00:00.000Z", "state": "{}", "items": [{}]}})",
      id, state, items);
}

std::string file(std::string_view devices, std::string_view jobs, std::string_view rest = "") {
  return fmt::format(R"({{"version": 1, "devices": [{}], "jobs": [{}]{}}})", devices, jobs, rest);
}

std::string item_with(std::string_view member) {
  return fmt::format(
      R"({{"title": "T", "from": "epub", "to": "epub", "size": 10, "dir": "Books", "stem": "t", "ext": "epub", "state": "done", {}}})",
      member);
}

std::string device_b(std::string_view extra_members) {
  return fmt::format(R"({{"key": "kobo:B", "vendor": "kobo", "name": "B", "added_at": "2026-01-01T00:00:00.000Z"{}}})",
                     extra_members);
}

constexpr std::string_view kImport =
    R"("reader_import": {"library": "L", "job": 0, "device": "kobo:A", "name": "A", "root": "/media/A", "alike_left": 0, "store": 0, "unread": 0)";

enum class End { loaded, salvaged, set_aside, newer };

struct Case {
  std::string name;
  std::string text;
  End end;
  std::vector<std::string> devices;  // keys loaded
  std::vector<std::size_t> items;    // item count of each job loaded
  bool has_import = false;
};

std::vector<Case> damaged_cases() {
  const std::string two_devices = std::string(kDeviceA) + ", " + device_b("");
  const std::string two_jobs =
      job("j1", kItemOk) + ", " + job("j2", std::string(kItemOk) + ", " + std::string(kItemOk));
  std::string good = file(two_devices, two_jobs);
  return {
      {"all good", good, End::loaded, {"kobo:A", "kobo:B"}, {1, 2}},
      {"member twice in a device",
       file(std::string(kDeviceA) +
                R"(, {"key": "kobo:B", "key": "kobo:C", "vendor": "v", "name": "n", "added_at": "t"})",
            two_jobs),
       End::salvaged,
       {"kobo:A"},
       {1, 2}},
      {"member twice in an item",
       file(two_devices,
            job("j1", kItemOk) + ", " + job("j2", std::string(kItemOk) + ", " + item_with(R"("book": 2, "book": 3)"))),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 1}},
      {"fraction where an integer belongs",
       file(two_devices, job("j1", item_with(R"("book": 1.0)")) + ", " + job("j2", kItemOk)),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {0, 1}},
      {"exponent where an integer belongs",
       file(
           std::string(kDeviceA) + ", " +
               device_b(
                   R"(, "sent": [{"library": "L", "book": 1, "title": "t", "path": "Books/t.epub", "format": "epub", "size": 1e3, "sha256": "s", "sent_at": "t"}])"),
           two_jobs),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 2}},
      {"negative zero",
       file(two_devices, job("j1", item_with(R"("book": -0)")) + ", " + job("j2", kItemOk)),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {0, 1}},
      {"negative size",
       file(
           std::string(kDeviceA) + ", " +
               device_b(
                   R"(, "found": [{"library": "L", "book": 1, "path": "a.epub", "size": -5, "sha256": "s", "found_at": "t"}])"),
           two_jobs),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 2}},
      {"u32 above its range",
       file(two_devices, two_jobs, std::string(", ") + std::string(kImport) + R"(, "gone": 4294967296})"),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 2},
       false},
      {"integer given as a string",
       file(
           two_devices, two_jobs,
           R"(, "reader_import": {"library": "L", "job": "5", "device": "kobo:A", "name": "A", "root": "", "alike_left": 0, "store": 0, "unread": 0})"),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 2},
       false},
      {"null for a required name",
       file(std::string(kDeviceA) + R"(, {"key": "kobo:B", "vendor": "kobo", "name": null, "added_at": "t"})",
            two_jobs),
       End::salvaged,
       {"kobo:A"},
       {1, 2}},
      {"devices given as null",
       R"({"version": 1, "devices": null, "jobs": [)" + two_jobs + "]}",
       End::salvaged,
       {},
       {1, 2}},
      {"job state with a capital",
       file(two_devices, job("j1", kItemOk, "Done") + ", " + job("j2", kItemOk)),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1}},
      {"job without items",
       file(two_devices, R"({"id": "j1", "device": "d", "library": "L", "created_at": "t", "state": "done"}, )" +
                             job("j2", kItemOk)),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1}},
      {"item folder leaving the reader",
       file(
           two_devices,
           job("j1",
               R"({"book": 1, "title": "T", "from": "epub", "to": "epub", "size": 10, "dir": "../../etc", "stem": "t", "ext": "epub", "state": "done"})") +
               ", " + job("j2", kItemOk)),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {0, 1}},
      {"file name holding a separator",
       file(
           two_devices,
           job("j1",
               std::string(
                   R"({"book": 1, "title": "T", "from": "epub", "to": "epub", "size": 10, "dir": "Books", "stem": "a/../../b", "ext": "epub", "state": "done"})")) +
               ", " + job("j2", kItemOk)),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {0, 1}},
      {"staged book outside any folder",
       file(
           two_devices, two_jobs,
           std::string(", ") + std::string(kImport) +
               R"(, "staged": [{"origin": "o", "storage": "s", "rel": "a.epub", "size": 1, "path": "relative/a.epub"}]})"),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 2},
       true},
      {"device folder that is absolute",
       file(std::string(kDeviceA) + ", " + device_b(R"(, "folder": "/etc")"), two_jobs),
       End::salvaged,
       {"kobo:A", "kobo:B"},
       {1, 2}},
      {"newer version", R"({"version": 2, "devices": [)" + two_devices + "]}", End::newer, {}, {}},
      {"truncated", good.substr(0, good.size() / 2), End::set_aside, {}, {}},
      {"empty file", "", End::set_aside, {}, {}},
      {"only white space", " \n\t ", End::set_aside, {}, {}},
      {"version missing", R"({"devices": []})", End::set_aside, {}, {}},
      {"version negative", R"({"version": -1})", End::set_aside, {}, {}},
      {"version with a fraction", R"({"version": 1.0})", End::set_aside, {}, {}},
      {"version twice", R"({"version": 1, "version": 1})", End::set_aside, {}, {}},
      {"text after the root", good + " x", End::set_aside, {}, {}},
      {"root is an array", "[1]", End::set_aside, {}, {}},
      {"byte-order mark", "\xEF\xBB\xBF" + good, End::set_aside, {}, {}},
      {"not UTF-8",
       file(std::string(kDeviceA) + ", " + device_b(", \"folder\": \"\xFF\""), two_jobs),
       End::set_aside,
       {},
       {}},
  };
}

std::vector<std::filesystem::path> bad_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".bad") out.push_back(e.path());
  return out;
}

TEST(DevicesJsonLoad, DamagedFilesEndAsTheSoundFormSays) {
  for (const Case& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto path = dir / "devices.json";
    ASSERT_TRUE(base::write_file_atomic(path, c.text));
    LoadResult loaded = devices_json_load(dir.path());

    std::vector<std::string> keys;
    for (const Device& d : loaded.store.records.devices) keys.push_back(d.key);
    EXPECT_EQ(keys, c.devices);
    std::vector<std::size_t> items;
    for (const Job& j : loaded.store.records.jobs) items.push_back(j.items.size());
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(loaded.store.records.reader_import.has_value(), c.has_import);

    auto bad = bad_files(dir.path());
    switch (c.end) {
      case End::loaded:
        EXPECT_TRUE(loaded.problems.empty());
        EXPECT_TRUE(bad.empty());
        break;
      case End::salvaged:
        EXPECT_FALSE(loaded.problems.empty());
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(base::read_file(bad[0]).value(), c.text);  // the damaged file is kept as it was
        EXPECT_TRUE(std::filesystem::exists(path));          // and stays until the next save
        break;
      case End::set_aside:
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(base::read_file(bad[0]).value(), c.text);
        EXPECT_FALSE(std::filesystem::exists(path));
        break;
      case End::newer:
        EXPECT_TRUE(bad.empty());
        EXPECT_TRUE(loaded.store.newer_file);
        EXPECT_EQ(devices_json_write(loaded.store).error().code, "devices.newer_version");
        EXPECT_EQ(base::read_file(path).value(), c.text);  // left alone
        break;
    }
    if (c.end != End::newer) {
      ASSERT_TRUE(devices_json_write(loaded.store));
      LoadResult again = devices_json_load(dir.path());
      EXPECT_TRUE(again.problems.empty());
      EXPECT_EQ(again.store.records.devices.size(), c.devices.size());
      EXPECT_EQ(again.store.records.jobs.size(), c.items.size());
    }
  }
}

TEST(DevicesJsonLoad, DamagedRecordIsNamedInTheProblems) {
  testing::TempDir dir;
  ASSERT_TRUE(
      base::write_file_atomic(dir / "devices.json", file(std::string(kDeviceA) + R"(, {"key": "kobo:B"})", "")));
  LoadResult loaded = devices_json_load(dir.path());
  ASSERT_FALSE(loaded.problems.empty());
  EXPECT_NE(loaded.problems[0].find("devices[1]"), std::string::npos) << loaded.problems[0];
  EXPECT_NE(loaded.problems[0].find("\"vendor\" missing"), std::string::npos) << loaded.problems[0];
}

TEST(DevicesJsonLoad, SetAsideNeverReplacesAnOlderBadFile) {
  testing::TempDir dir;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", fmt::format("broken {}", round)));
    LoadResult loaded = devices_json_load(dir.path());
    ASSERT_TRUE(loaded.set_aside);
  }
  auto bad = bad_files(dir.path());
  ASSERT_EQ(bad.size(), 3u);
  std::set<std::string> contents;
  for (const auto& p : bad) contents.insert(base::read_file(p).value());
  EXPECT_EQ(contents, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
}

TEST(DevicesJsonLoad, MissingFileGivesEmptyRecordsAndNoBadFile) {
  testing::TempDir dir;
  LoadResult loaded = devices_json_load(dir.path());
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.store.records.version, 0u);
  EXPECT_TRUE(bad_files(dir.path()).empty());
  ASSERT_TRUE(devices_json_write(loaded.store));
  EXPECT_EQ(base::read_file(dir / "devices.json").value(),
            "{\n  \"version\": 1,\n  \"devices\": [],\n  \"jobs\": []\n}");
}

TEST(DevicesJsonText, MinimalDeviceIsWrittenWithItsDefaults) {
  auto parsed = records_parse(file(kDeviceA, ""));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(records_serialize(parsed->records),
            R"({
  "version": 1,
  "devices": [
    {
      "key": "kobo:A",
      "vendor": "kobo",
      "name": "A",
      "folder": "",
      "formats": [],
      "pattern": null,
      "aliases": [],
      "replace": null,
      "added_at": "2026-01-01T00:00:00.000Z",
      "sent": []
    }
  ],
  "jobs": []
})");
}

TEST(DevicesJsonText, UnknownMembersSurviveARewrite) {
  auto parsed = records_parse(
      R"({"version": 0, "later": {"a": [1, "x\n"], "b": {}}, "devices": [{"key": "k", "vendor": "v", "name": "n", "added_at": "t", "colour": "red"}], "jobs": [)" +
      job("j", item_with(R"("book": 4, "hash": null)")) + "]}");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->skipped.empty());
  std::string text = records_serialize(parsed->records);
  EXPECT_NE(text.find("\"later\": {\n    \"a\": [\n      1,\n      \"x\\n\"\n    ],\n    \"b\": {}\n  }"),
            std::string::npos)
      << text;
  auto again = records_parse(text);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->records.devices.size(), 1u);
  EXPECT_EQ(again->records.devices[0].extra, (ExtraMembers{{"colour", "\"red\""}}));
  EXPECT_EQ(again->records.jobs[0].items[0].extra, (ExtraMembers{{"hash", "null"}}));
  EXPECT_EQ(records_serialize(again->records), text);
}

TEST(DevicesJsonText, OptionalMembersFollowTheLayout) {
  std::string text = file(
      std::string(
          R"({"key": "k", "vendor": "v", "name": "n", "added_at": "t", "replace": false, "renames": false, "reading_always": null,
          "addon": {"addon": "a", "target": "t", "settings": {"z": "1", "a": "2"}},
          "found": [{"library": "L", "book": -5, "path": "p.epub", "size": 1, "sha256": "s", "found_at": "t", "verified": null}],
          "sent": [{"library": "L", "book": 1, "title": "t", "path": "p", "format": "epub", "size": 1, "sha256": "s", "sent_at": "t"}]})"),
      job("j", item_with(R"("book": 1, "file": -3, "unchecked": 0)")),
      std::string(", ") + std::string(kImport) +
          R"(, "kept": {"added": [{"path": "p", "filed": "f"}], "added_total": 1200, "files": 3, "started_at": "s"}})");
  auto parsed = records_parse(text);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->skipped.empty()) << parsed->skipped[0];
  const Device& d = parsed->records.devices[0];
  EXPECT_EQ(d.replace, false);
  EXPECT_EQ(d.renames, false);
  EXPECT_FALSE(d.reading_always);
  ASSERT_TRUE(d.addon);
  EXPECT_TRUE(d.addon->listed);
  EXPECT_EQ(d.found[0].book, -5);
  EXPECT_FALSE(d.found[0].verified);
  EXPECT_FALSE(d.sent[0].slow);
  const Item& it = parsed->records.jobs[0].items[0];
  EXPECT_EQ(it.file, -3);
  EXPECT_EQ(it.unchecked, 0u);
  ASSERT_TRUE(parsed->records.reader_import && parsed->records.reader_import->kept);
  EXPECT_EQ(parsed->records.reader_import->kept->added[0].book, 0);
  EXPECT_FALSE(parsed->records.reader_import->kept->finished_at);

  std::string out = records_serialize(parsed->records);
  EXPECT_NE(out.find("\"replace\": false"), std::string::npos);
  EXPECT_NE(out.find("\"renames\": false"), std::string::npos);
  EXPECT_EQ(out.find("reading_always"), std::string::npos);
  EXPECT_NE(
      out.find(
          "\"settings\": {\n          \"a\": \"2\",\n          \"z\": \"1\"\n        },\n        \"listed\": true"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("verified"), std::string::npos);
  EXPECT_EQ(out.find("koreader"), std::string::npos);
  EXPECT_NE(out.find("\"unchecked\": 0"), std::string::npos);
  EXPECT_NE(out.find("\"finished_at\": null"), std::string::npos);
  EXPECT_NE(out.find("\"stop_code\": null"), std::string::npos);
  EXPECT_EQ(out.find("\"staged\""), std::string::npos);
  EXPECT_EQ(out.find("reader_import_parked"), std::string::npos);
}

TEST(DevicesJsonText, ParkedImportsAreKeyedAndTheLaterDuplicateWins) {
  std::string imp =
      R"({"library": "%", "job": 0, "device": "d", "name": "n", "root": "", "alike_left": 0, "store": 0, "unread": %})";
  auto with = [&](std::string lib, std::string unread) {
    std::string s = imp;
    s.replace(s.find('%'), 1, lib);
    s.replace(s.find('%'), 1, unread);
    return s;
  };
  auto parsed = records_parse(R"({"version": 1, "reader_import_parked": {"b": )" + with("b", "1") + R"(, "a": )" +
                              with("a", "2") + R"(, "b": )" + with("b", "3") + "}}");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->records.reader_import_parked.size(), 2u);
  EXPECT_EQ(parsed->records.reader_import_parked.at("b").unread, 3u);
  std::string out = records_serialize(parsed->records);
  EXPECT_LT(out.find("\"a\": {"), out.find("\"b\": {"));
}

TEST(DevicesJsonText, StringsEscapeOnlyWhatJsonNeeds) {
  Records r;
  r.version = 1;
  Device d;
  d.key = "q\"b\\/é\x01\x1f\t";
  r.devices.push_back(d);
  std::string out = records_serialize(r);
  EXPECT_NE(out.find(R"("key": "q\"b\\/é\u0001\u001f\t")"), std::string::npos) << out;
}

TEST(DevicesJsonText, GeneratedRecordsRoundTrip) {
  Records r;
  r.version = 1;
  for (int i = 0; i < 3; ++i) r.devices.push_back(testing::sample_device(i, 4));
  for (int i = 0; i < 2; ++i) r.jobs.push_back(testing::sample_job(i, 5));
  std::string text = records_serialize(r);
  auto parsed = records_parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->skipped.empty());
  EXPECT_EQ(records_serialize(parsed->records), text);
}

Job finished(std::string id, JobState state, std::string ended, bool writing = false) {
  Job j;
  j.id = std::move(id);
  j.state = state;
  j.created_at = "2026-01-01T00:00:00.000Z";
  if (!ended.empty()) j.ended_at = std::move(ended);
  Item it;
  it.state = writing ? ItemState::writing : ItemState::done;
  j.items.push_back(it);
  return j;
}

// A file large enough to be read on several threads keeps file order in its
// records and in the lines naming what was left out.
TEST(DevicesJsonText, LargeFileKeepsOrderAndSalvagesDamagedRecords) {
  Records r;
  r.version = 1;
  for (int i = 0; i < 6; ++i) r.devices.push_back(testing::sample_device(i, 200));
  for (int i = 0; i < 12; ++i) r.jobs.push_back(testing::sample_job(i, 500));
  std::string text = records_serialize(r);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  // Damage: the state of an item of job 3, the id of job 7 and the key of device 4.
  auto damage = [&](std::string_view from, std::size_t nth, std::string_view to) {
    std::size_t at = 0;
    for (std::size_t n = 0; n <= nth; ++n) at = text.find(from, n == 0 ? 0 : at + 1);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
  };
  damage(fmt::format("\"id\": \"{}\"", r.jobs[7].id), 0, "\"id\": 7");
  damage("\"state\": \"done\"", 3 + 1 + 3 * 500 + 10, "\"state\": \"lost\"");
  damage(fmt::format("\"key\": \"{}\"", r.devices[4].key), 0, "\"key\": null");

  auto parsed = records_parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->records.devices.size(), 5u);
  ASSERT_EQ(parsed->records.jobs.size(), 11u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(parsed->records.devices[i].key, r.devices[i < 4 ? i : i + 1].key);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(parsed->records.jobs[i].id, r.jobs[i < 7 ? i : i + 1].id);
  EXPECT_EQ(parsed->records.jobs[3].items.size(), 499u);
  EXPECT_EQ(parsed->records.jobs[3].items[10].book, 11);
  ASSERT_EQ(parsed->skipped.size(), 3u);
  EXPECT_EQ(parsed->skipped[0].rfind("devices[4]: ", 0), 0u) << parsed->skipped[0];
  EXPECT_EQ(parsed->skipped[1].rfind("jobs[3]: items[10]: ", 0), 0u) << parsed->skipped[1];
  EXPECT_EQ(parsed->skipped[2].rfind("jobs[7]: ", 0), 0u) << parsed->skipped[2];
}

// A large file is read element by element; what comes out is what reading it
// whole gives, damaged records and their lines included, and a text that is
// not valid JSON is left to the whole reading, which names the fault.
TEST(DevicesJsonText, SplitReadingGivesWhatTheWholeReadingGives) {
  std::vector<std::string> whole_only;
  for (const Case& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = testing::pretty_layout(c.text);
    auto whole = records_parse(text);
    std::string buffer = text;
    buffer.resize(text.size() + 64);
    auto parts = records_parse_split(buffer.data(), text.size());
    EXPECT_EQ(buffer.substr(0, text.size()), text);
    if (!whole) {
      EXPECT_FALSE(parts);
      continue;
    }
    if (!parts) {
      whole_only.push_back(c.name);
      continue;
    }
    EXPECT_EQ(records_serialize(parts->records), records_serialize(whole->records));
    EXPECT_EQ(parts->skipped, whole->skipped);
  }
  // Every valid text splits but the one with a negative zero, which the whole
  // reading rewrites in place.
  EXPECT_EQ(whole_only, std::vector<std::string>{"negative zero"});
}

TEST(DevicesPrune, KeepsTheLastTwentyExpendableAndEveryUnfinishedJob) {
  Records r;
  for (int i = 0; i < 25; ++i) {
    r.jobs.push_back(finished(fmt::format("e{}", i), JobState::done, "2026-06-01T00:00:00.000Z"));
    if (i % 10 == 0) r.jobs.push_back(finished(fmt::format("r{}", i), JobState::running, ""));
  }
  r.jobs.push_back(finished("int", JobState::interrupted, ""));
  devices_prune_jobs(r, "2026-03-01T00:00:00.000Z");
  std::vector<std::string> ids;
  for (const Job& j : r.jobs) ids.push_back(j.id);
  std::vector<std::string> want = {"r0", "e5", "e6", "e7", "e8", "e9", "e10", "r10"};
  for (int i = 11; i <= 20; ++i) want.push_back(fmt::format("e{}", i));
  want.push_back("r20");
  for (int i = 21; i < 25; ++i) want.push_back(fmt::format("e{}", i));
  want.push_back("int");
  EXPECT_EQ(ids, want);
}

TEST(DevicesPrune, AJobWithAnItemStillWritingStaysNinetyDays) {
  struct PruneCase {
    std::string name;
    Job job;
    bool kept;
  };
  std::vector<PruneCase> cases = {
      {"ended 30 days ago", finished("w", JobState::stopped, "2026-05-02T00:00:00.000Z", true), true},
      {"ended 91 days ago", finished("w", JobState::stopped, "2026-02-28T00:00:00.000Z", true), false},
      {"no end, created before the cut-off", finished("w", JobState::stopped, "", true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records r;
    r.jobs.push_back(c.job);
    for (int i = 0; i < 21; ++i)
      r.jobs.push_back(finished(fmt::format("e{}", i), JobState::done, "2026-06-01T00:00:00.000Z"));
    devices_prune_jobs(r, "2026-03-01T00:00:00.000Z");
    EXPECT_EQ(r.jobs.front().id == "w", c.kept);
  }
}

TEST(DevicesStartup, RunningJobsBecomeInterruptedAndKeepTheirItems) {
  Records r;
  r.jobs.push_back(finished("a", JobState::running, "", true));
  r.jobs.back().items[0].temp = ".tmp-1";
  r.jobs.push_back(finished("b", JobState::done, "t"));
  EXPECT_TRUE(devices_interrupt_jobs(r));
  EXPECT_EQ(r.jobs[0].state, JobState::interrupted);
  EXPECT_EQ(r.jobs[0].items[0].temp, ".tmp-1");
  EXPECT_EQ(r.jobs[1].state, JobState::done);
  EXPECT_FALSE(devices_interrupt_jobs(r));
}

}  // namespace
}  // namespace tarno::devices

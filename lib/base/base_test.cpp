#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/time.h"

namespace tarno::base {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / fmt::format("tb-base-{}", ::getpid());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Time, FormatsAndParsesUtcWithMilliseconds) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr = refused
  };
  const Case cases[] = {
      {"2026-12-17T06:06:16.123Z", "2026-12-17T06:06:16.123Z"},
      {"2026-12-17T06:06:16Z", "2026-12-17T06:06:16.000Z"},
      {"2026-12-17T06:06:16.5Z", "2026-12-17T06:06:16.500Z"},
      {"2026-12-17T08:06:16.000+02:00", "2026-12-17T06:06:16.000Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-12-17", nullptr},
      {"2026-12-17T06:06:16.Z", nullptr},
      {"2026-12-17T06:06:16.123Zjunk", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_utc(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(format_utc(*t), c.canonical);
  }
}

TEST(Time, InjectedClockIsUsed) {
  auto fixed = *parse_utc("2020-01-02T03:04:05.678Z");
  set_clock_for_tests([fixed] { return fixed; });
  EXPECT_EQ(now_utc(), "2020-01-02T03:04:05.678Z");
  EXPECT_EQ(compact_utc(now()), "20200102T030405Z");
  set_clock_for_tests({});
}

TEST(AtomicFile, ReplacesWholeFile) {
  TempDir dir;
  auto p = dir.path / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "old"));
  ASSERT_TRUE(write_file_atomic(p, "new contents"));
  EXPECT_EQ(*read_file(p), "new contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailedWriteLeavesOldFileAndNoTemporary) {
  TempDir dir;
  auto p = dir.path / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "old and whole"));
  set_write_fault_for_tests(3);
  auto r = write_file_atomic(p, "new contents that never land");
  set_write_fault_for_tests(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io.write");
  EXPECT_EQ(*read_file(p), "old and whole");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, ReadErrors) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path / "missing").error().code, "io.not_found");
  ASSERT_TRUE(write_file_atomic(dir.path / "big", std::string(100, 'x')));
  EXPECT_EQ(read_file(dir.path / "big", 10).error().code, "io.too_large");
  EXPECT_EQ(read_file(dir.path, 10).error().code, "io.read");
}

}  // namespace
}  // namespace tarno::base

#include "base/utf8.h"

namespace tarno::base {
namespace {

TEST(Utf8, WellFormedOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation", "\x80", false},
      {"truncated", "\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"latin-1 byte", "caf\xE9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace tarno::base

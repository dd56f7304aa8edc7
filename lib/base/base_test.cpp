#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/test_folder.h"

#include "base/atomic_file.h"
#include "base/time.h"

namespace tarno::base {
namespace {

namespace fs = std::filesystem;

using TempDir = ::tarno::testing::TestFolder;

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
  auto p = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "old"));
  ASSERT_TRUE(write_file_atomic(p, "new contents"));
  EXPECT_EQ(*read_file(p), "new contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailedWriteLeavesOldFileAndNoTemporary) {
  TempDir dir;
  auto p = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "old and whole"));
  set_write_fault_for_tests(3);
  auto r = write_file_atomic(p, "new contents that never land");
  set_write_fault_for_tests(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io.write");
  EXPECT_EQ(*read_file(p), "old and whole");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, ReadErrors) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "missing").error().code, "io.not_found");
  ASSERT_TRUE(write_file_atomic(dir.path() / "big", std::string(100, 'x')));
  EXPECT_EQ(read_file(dir.path() / "big", 10).error().code, "io.too_large");
  EXPECT_EQ(read_file(dir.path(), 10).error().code, "io.read");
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

#include "base/ascii.h"
#include "base/hash.h"

namespace tarno::base {
namespace {

TEST(Hash, Sha256AndHexAgree) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* sha256;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"binary", std::string("\0\xff", 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sha256 == nullptr) {
      // No fixed vector: the streamed digest must match the whole one.
      Sha256 sha;
      sha.update(c.bytes.substr(0, 1));
      sha.update(c.bytes.substr(1));
      EXPECT_EQ(sha.hex(), sha256_hex(c.bytes));
      continue;
    }
    EXPECT_EQ(sha256_hex(c.bytes), c.sha256);
    EXPECT_EQ(sha256_prefix_hex(c.bytes, 8), std::string(c.sha256).substr(0, 16));
    Sha256 sha;
    sha.update(c.bytes);
    EXPECT_EQ(sha.hex(), c.sha256);
  }
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  const std::string token = random_hex(16);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, random_hex(16));
}

TEST(Ascii, LowerKeepsEveryOtherByte) {
  EXPECT_EQ(ascii_lower(std::string_view("Book.EPUB")), "book.epub");
  EXPECT_EQ(ascii_lower(std::string_view("\xC3\x89@[`{Z")), "\xC3\x89@[`{z");
  EXPECT_TRUE(ascii_iequal("OPF", "opf"));
  EXPECT_FALSE(ascii_iequal("\xC3\x89", "\xC3\xA9"));
}

TEST(AtomicFile, TemporaryNamesOfBothSchemesAreRecognised) {
  const std::string first = temp_name(), second = temp_name();
  EXPECT_TRUE(first.starts_with(fmt::format("{}{}-", kTempPrefix, ::getpid())));
  EXPECT_TRUE(first.ends_with(".partial"));
  EXPECT_NE(first, second);
  EXPECT_EQ(temp_path_beside("/a/b/state.json").parent_path(), fs::path("/a/b"));
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".tarnobooks-tmp-1-2-abcd0123.partial", true},
      {".tb-tmp-0123456789abcdef", true},
      {"tb-tmp-x", false},
      {"state.json", false},
      {".tarnobooks-tm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temp_name(c.name), c.temporary);
  }
}

TEST(AtomicFile, ReplaceFileTellsTheSystemError) {
  TempDir dir;
  auto r = replace_file(dir.path() / "no-such-folder" / "x", "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_number, ENOENT);
  EXPECT_NE(r.error().message.find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace tarno::base

#include "base/percent.h"

namespace tarno::base {
namespace {

TEST(Percent, StrictAndLenientDecoding) {
  struct Case {
    const char* name;
    std::string text;
    std::string strict;  // expected when `bad_at` is npos
    std::size_t bad_at;
    std::string lenient;
  };
  constexpr std::size_t ok = std::string::npos;
  const Case cases[] = {
      {"plain", "a/b.xhtml", "a/b.xhtml", ok, "a/b.xhtml"},
      {"both cases", "a%20b%2f%2F", "a b//", ok, "a b//"},
      {"utf-8 bytes", "%C3%A9", "\xC3\xA9", ok, "\xC3\xA9"},
      {"nul byte", "a%00", std::string("a\0", 2), ok, std::string("a\0", 2)},
      {"percent at end", "a%", "", 1, "a%"},
      {"one digit at end", "a%2", "", 1, "a%2"},
      {"not hex", "%zz%41", "", 0, "%zzA"},
      {"escaped percent", "%2541", "%41", ok, "%41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strict = percent_decode(c.text);
    if (c.bad_at == ok) {
      ASSERT_TRUE(strict.has_value());
      EXPECT_EQ(*strict, c.strict);
    } else {
      ASSERT_FALSE(strict.has_value());
      EXPECT_EQ(strict.error(), c.bad_at);
    }
    EXPECT_EQ(percent_decode_lenient(c.text), c.lenient);
  }
}

}  // namespace
}  // namespace tarno::base

#include "base/json_text.h"

namespace tarno::base {
namespace {

TEST(JsonText, EscapesAndHandlesBrokenUtf8) {
  struct Case {
    const char* name;
    std::string text;
    BadUtf8 bad;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "Book", BadUtf8::keep, "Book"},
      {"quote and backslash", "a\"b\\c", BadUtf8::keep, "a\\\"b\\\\c"},
      {"named controls", "\b\t\n\f\r", BadUtf8::keep, "\\b\\t\\n\\f\\r"},
      {"other controls", std::string("\0\x1f", 2), BadUtf8::keep, "\\u0000\\u001f"},
      {"utf-8 kept", "\xC3\xA9\xF0\x9F\x98\x80", BadUtf8::replace, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"broken byte kept", "a\xFF", BadUtf8::keep, "a\xFF"},
      {"broken byte replaced", "a\xFF", BadUtf8::replace, "a\xEF\xBF\xBD"},
      {"truncated sequence replaced", "\xE2\x82", BadUtf8::replace, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "[";
    json_escape_append(out, c.text, c.bad);
    EXPECT_EQ(out, "[" + c.escaped);
  }
}

}  // namespace
}  // namespace tarno::base

#include <fcntl.h>

#include "base/fd.h"

namespace tarno::base {
namespace {

// A pipe's read end sees end-of-file once every write end is closed.
bool write_end_closed(int read_end) {
  char c = 0;
  return ::read(read_end, &c, 1) == 0;
}

TEST(Handles, DescriptorsCloseOnceAndMove) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Fd reader(ends[0]);
  {
    Fd writer(ends[1]);
    Fd moved(std::move(writer));
    EXPECT_EQ(writer.get(), -1);
    EXPECT_EQ(moved.get(), ends[1]);
  }
  EXPECT_TRUE(write_end_closed(reader.get()));

  ASSERT_EQ(::pipe(ends), 0);
  Fd kept_reader(ends[0]);
  Fd writer(ends[1]);
  EXPECT_EQ(writer.close_now(), 0);
  EXPECT_EQ(writer.get(), -1);
  EXPECT_EQ(writer.close_now(), 0);  // a second close does nothing
  EXPECT_TRUE(write_end_closed(kept_reader.get()));
  const int raw = kept_reader.release();
  EXPECT_EQ(kept_reader.get(), -1);
  EXPECT_EQ(::close(raw), 0);  // still open: release did not close it
}

TEST(Handles, FolderListing) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "one", "1"));
  const Dir listing(::opendir(dir.path().c_str()));
  ASSERT_TRUE(listing);
  int files = 0;
  while (dirent* e = ::readdir(listing.get())) files += std::string_view(e->d_name) == "one";
  EXPECT_EQ(files, 1);
  EXPECT_FALSE(Dir(::opendir((dir.path() / "missing").c_str())));
}

TEST(AtomicFile, FsyncRetryFlushesFilesAndFoldersAndTellsBadHandles) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "book", "bytes"));
  Fd file(::open((dir.path() / "book").c_str(), O_RDONLY | O_CLOEXEC));
  Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  ASSERT_GE(folder.get(), 0);
  EXPECT_TRUE(fsync_retry(file.get()));
  EXPECT_TRUE(fsync_retry(folder.get()));
  errno = 0;
  EXPECT_FALSE(fsync_retry(-1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tarno::base

#include "archive/archive.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <zlib.h>

#include <gtest/gtest.h>

#include "archive/json_sink.h"
#include "base/test_folder.h"

namespace tarno::archive {
namespace {

namespace fs = std::filesystem;

using TempFolder = ::tarno::testing::TestFolder;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Plain gzip of `text` (for hand-written documents).
std::string gzip(std::string_view text) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, text.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Export full_record() {
  Export e;
  e.library_uid = "lib-1";
  e.exported_at = "2024-05-01T10:00:00.000Z";
  e.app_version = "1.2.3";
  ExportBook b;
  b.uid = "b1";
  b.meta.title = "Qu\"o\\te\t\x01 caf\xC3\xA9 a/b";
  b.meta.title_sort = "sort";
  b.meta.rating = 10;
  b.meta.favourite = true;
  b.meta.authors = {{"Ann", ContributorRole::author, "Ann, X"}, {"Tom", ContributorRole::translator, std::nullopt}};
  b.meta.series = {{"S", 2.0}, {"T", 2.5}, {"U", std::nullopt}};
  b.meta.tags = {"a", "b"};
  b.meta.languages = {"en"};
  b.meta.identifiers = {{"isbn", "123"}};
  b.meta.original = Original{"Orig", "de"};
  b.meta.kind = BookKind::comic;
  b.added_at = "2024-01-01T00:00:00.000Z";
  b.modified_at = "2024-01-02T00:00:00.000Z";
  b.trashed_at = "2024-01-03T00:00:00.000Z";
  b.reading = ExportReading{ReadingStatus::set_aside, 0.25, "t1", "t2", "device", "d1", "Kobo", "t3", "t4"};
  b.provenance = {{"title", "user"}, {"cover", "addon"}};
  b.provenance_addon = {{"cover", ExportAddon{"addon.x", "t5"}}};
  b.provenance_at = {{"title", "t6"}};
  b.cover = "cover.jpg";
  b.cover_fit = "crop";
  b.sort_pos = 1e-7;
  b.comic_rtl = true;
  b.comic_pages = -3;
  ExportFile f;
  f.sha256 = std::string(64, 'a');
  f.format = "cbz";
  f.size = 42;
  f.path = "A/b.cbz";
  f.position = ExportPosition{"loc", std::nullopt};
  f.bookmarks = {{"l1", 0.0, "ex", "t7"}, {"l2", 0.5, "", "t8"}};
  f.pdf_reflowable = false;
  b.files = {f, ExportFile{std::string(64, 'b'), "epub", 1, "c.epub", std::nullopt, {}, std::nullopt}};
  e.books.push_back(b);
  ExportBook plain;
  plain.uid = "b2";
  plain.meta.title = "Plain";
  plain.added_at = plain.modified_at = "t";
  e.books.push_back(plain);
  e.collections = {{"c1", "Shelf", "manual", BookKind::book, std::nullopt, std::nullopt, std::nullopt, {"b1", "b2"}},
                   {"c2", "Smart", "smart", BookKind::comic, "tag:x", -7, "star", {}}};
  e.authors = {{"Ann", {{"Anna", "ru"}, {"A.", std::nullopt}}}};
  return e;
}

TEST(ArchiveJson, EmptyLibraryHasEmptyListsAndNoAuthors) {
  Export e;
  e.library_uid = "u";
  e.exported_at = "t";
  e.app_version = "v";
  EXPECT_EQ(metadata_archive_json(e),
            "{\"format\":\"tabooks-metadata\",\"version\":1,\"library_uid\":\"u\",\"exported_at\":\"t\","
            "\"app_version\":\"v\",\"books\":[],\"collections\":[]}\n");
}

TEST(ArchiveJson, PlainBookWritesRequiredListsAndEmptyProvenance) {
  Export e = full_record();
  const std::string text = metadata_archive_json(e);
  EXPECT_NE(text.find("{\"uid\":\"b2\",\"title\":\"Plain\",\"favourite\":false,\"authors\":[],\"series\":[],"
                      "\"tags\":[],\"languages\":[],\"identifiers\":[],\"added_at\":\"t\",\"modified_at\":\"t\","
                      "\"provenance\":{},\"files\":[]}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"title\":\"Qu\\\"o\\\\te\\t\\u0001 caf\xC3\xA9 a/b\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"index\":2.0},{\"name\":\"T\",\"index\":2.5}"), std::string::npos);
  EXPECT_NE(text.find("\"kind\":\"comic\",\"added_at\""), std::string::npos);
  EXPECT_NE(text.find("\"position\":{\"locator\":\"loc\"},\"bookmarks\""), std::string::npos);
  EXPECT_NE(text.find("\"sort_pos\":1e-7,"), std::string::npos);
  EXPECT_NE(text.find("\"provenance\":{\"cover\":\"addon\",\"title\":\"user\"}"), std::string::npos);
  EXPECT_EQ(text.find("book_kind\":\"book"), std::string::npos);
  EXPECT_EQ(text.find(' ') == std::string::npos ? 0 : 1, 1);  // spaces only inside texts
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text[text.size() - 2], '}');
}

TEST(ArchiveJson, NumbersAndStrings) {
  struct Case {
    const char* name;
    double value;
    const char* text;
  };
  const Case cases[] = {{"whole", 2.0, "2.0"},         {"fraction", 0.25, "0.25"},      {"small", 1e-7, "1e-7"},
                        {"large", 1e21, "1e21"},       {"negative zero", -0.0, "-0.0"}, {"nan", std::nan(""), "null"},
                        {"infinite", HUGE_VAL, "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::json_double(c.value), c.text);
  }
  EXPECT_EQ(detail::json_string("\b\f\n\r\x1f"), "\"\\b\\f\\n\\r\\u001f\"");
  // A stored text that is not UTF-8 is repaired so the archive still reads back.
  EXPECT_EQ(detail::json_string("a\xFF"
                                "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(ArchiveGzip, HeaderAndRoundTrip) {
  const Export e = full_record();
  const std::string bytes = metadata_archive_gzip(e);
  ASSERT_GT(bytes.size(), 18u);
  const unsigned char expected[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), expected[i]) << i;
  auto back = metadata_archive_read_bytes(bytes);
  ASSERT_TRUE(back) << back.error().code << " " << back.error().message;
  EXPECT_EQ(*back, e);
}

struct RuleCase {
  const char* name;
  std::string text;
  const char* code;  // empty: reads
};

// A root around one book entry (or other root members).
std::string root(std::string_view books, std::string_view rest = "\"collections\":[]") {
  return "{\"format\":\"tabooks-metadata\",\"version\":1,\"library_uid\":\"u\",\"exported_at\":\"t\","
         "\"app_version\":\"v\",\"books\":[" +
         std::string(books) + "]," + std::string(rest) + "}";
}
std::string book(std::string_view extra) {
  return "{\"uid\":\"b\",\"added_at\":\"t\",\"modified_at\":\"t\",\"title\":\"T\",\"files\":[]" + std::string(extra) +
         "}";
}
TEST(ArchiveRead, RuleSet) {
  const std::string ok = "";
  const std::vector<RuleCase> cases = {
      {"minimal book", root(book("")), ""},
      {"unknown keys at every level",
       root(book(",\"zz\":{\"a\":[1,{\"b\":2}]},\"zz\":3"), "\"collections\":[],\"q\":{\"deep\":[[[]]]}"), ""},
      {"authors absent", root(""), ""},
      {"authors null", root("", "\"collections\":[],\"authors\":null"), "library.corrupt"},
      {"format twice", "{\"format\":\"tabooks-metadata\"," + root("").substr(1), "library.corrupt"},
      {"missing library_uid",
       "{\"format\":\"tabooks-metadata\",\"version\":1,\"exported_at\":\"t\",\"app_version\":\"v\",\"books\":[],"
       "\"collections\":[]}",
       "library.corrupt"},
      {"version 2", "{\"format\":\"tabooks-metadata\",\"version\":2," + root("").substr(41), "library.newer_version"},
      {"version 0", "{\"format\":\"tabooks-metadata\",\"version\":0," + root("").substr(41), ""},
      {"version 1.0", "{\"format\":\"tabooks-metadata\",\"version\":1.0," + root("").substr(41), "library.corrupt"},
      {"version -1", "{\"format\":\"tabooks-metadata\",\"version\":-1," + root("").substr(41), "library.corrupt"},
      {"foreign word", "{\"format\":\"Tabooks-metadata\",\"version\":7," + root("").substr(41), "library.foreign"},
      {"trailing spaces", root("") + " \n\r\t", ""},
      {"trailing text", root("") + " x", "library.corrupt"},
      {"empty text", "", "library.corrupt"},
      {"book not object", root("1"), "library.corrupt"},
      {"no uid", root("{\"added_at\":\"t\",\"modified_at\":\"t\",\"title\":\"T\",\"files\":[]}"), "library.corrupt"},
      {"no files", root("{\"uid\":\"b\",\"added_at\":\"t\",\"modified_at\":\"t\",\"title\":\"T\"}"), "library.corrupt"},
      {"no title", root("{\"uid\":\"b\",\"added_at\":\"t\",\"modified_at\":\"t\",\"files\":[]}"), "library.corrupt"},
      {"title twice", root(book(",\"title\":\"U\"")), "library.corrupt"},
      {"uid twice", root(book(",\"uid\":\"c\"")), "library.corrupt"},
      {"cover null then text", root(book(",\"cover\":null,\"cover\":\"c\"")), "library.corrupt"},
      {"cover number", root(book(",\"cover\":1")), "library.corrupt"},
      {"Uid is unknown", root(book(",\"Uid\":5")), ""},
      {"reading null", root(book(",\"reading\":null")), ""},
      {"reading empty", root(book(",\"reading\":{}")), "library.corrupt"},
      {"reading bad word", root(book(",\"reading\":{\"status\":\"done\"}")), "library.corrupt"},
      {"files null", root("{\"uid\":\"b\",\"added_at\":\"t\",\"modified_at\":\"t\",\"title\":\"T\",\"files\":null}"),
       "library.corrupt"},
      {"provenance null", root(book(",\"provenance\":null")), "library.corrupt"},
      {"provenance number", root(book(",\"provenance\":{\"a\":1}")), "library.corrupt"},
      {"addon without at", root(book(",\"provenance_addon\":{\"a\":{\"id\":\"x\"}}")), "library.corrupt"},
      {"comic_pages 12.0", root(book(",\"comic_pages\":12.0")), "library.corrupt"},
      {"comic_pages null", root(book(",\"comic_pages\":null")), ""},
      {"comic_rtl text", root(book(",\"comic_rtl\":\"yes\"")), "library.corrupt"},
      {"rating 11", root(book(",\"rating\":11")), "library.corrupt"},
      {"rating 5.0", root(book(",\"rating\":5.0")), "library.corrupt"},
      {"rating -1", root(book(",\"rating\":-1")), "library.corrupt"},
      {"favourite null", root(book(",\"favourite\":null")), "library.corrupt"},
      {"kind magazine", root(book(",\"kind\":\"magazine\"")), "library.corrupt"},
      {"role narrator", root(book(",\"authors\":[{\"name\":\"a\",\"role\":\"narrator\"}]")), "library.corrupt"},
      {"contributor no name", root(book(",\"authors\":[{\"role\":\"author\"}]")), "library.corrupt"},
      {"authors null", root(book(",\"authors\":null")), "library.corrupt"},
      {"series index text", root(book(",\"series\":[{\"name\":\"s\",\"index\":\"2\"}]")), "library.corrupt"},
      {"collection no books", root("", "\"collections\":[{\"uid\":\"c\",\"name\":\"n\",\"kind\":\"manual\"}]"),
       "library.corrupt"},
      {"collection Comic",
       root(
           "",
           "\"collections\":[{\"uid\":\"c\",\"name\":\"n\",\"kind\":\"manual\",\"book_kind\":\"Comic\",\"books\":[]}]"),
       "library.corrupt"},
      {"collection nulls",
       root("",
            "\"collections\":[{\"uid\":\"c\",\"name\":\"n\",\"kind\":\"x\",\"query\":null,\"cloth\":null,\"glyph\":"
            "null,\"books\":[]}]"),
       ""},
      {"collection cloth 1.0",
       root("", "\"collections\":[{\"uid\":\"c\",\"name\":\"n\",\"kind\":\"x\",\"cloth\":1.0,\"books\":[]}]"),
       "library.corrupt"},
      {"author without also", root("", "\"collections\":[],\"authors\":[{\"name\":\"a\"}]"), "library.corrupt"},
      {"author other name", root("", "\"collections\":[],\"authors\":[{\"name\":\"a\",\"also\":[{\"name\":\"b\"}]}]"),
       ""},
      {"too deep", root("", "\"collections\":[],\"zz\":" + std::string(200, '[') + std::string(200, ']')),
       "library.corrupt"},
      {"plain array root", "[]", "library.corrupt"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = metadata_archive_parse(c.text);
    if (std::string_view(c.code).empty()) {
      EXPECT_TRUE(result) << result.error().code << ": " << result.error().message << "\n" << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().code, c.code) << result.error().message;
    }
  }
}

TEST(ArchiveRead, FileAndMetaValues) {
  const std::string text = root(
      "{\"uid\":\"b\",\"added_at\":\"t\",\"modified_at\":\"t\",\"title\":\"T\",\"rating\":0,\"sort_pos\":3,"
      "\"provenance\":{\"title\":\"file\",\"title\":\"user\"},\"series\":[{\"name\":\"s\",\"index\":2}],"
      "\"reading\":{\"zz\":1,\"status\":\"finished\"},"
      "\"files\":[{\"sha256\":\"s\",\"format\":\"epub\",\"size\":-1,\"path\":\"p\",\"pdf_reflowable\":null,"
      "\"position\":{\"locator\":\"l\"}}]}");
  auto result = metadata_archive_parse(text);
  ASSERT_TRUE(result) << result.error().message;
  const ExportBook& b = result->books.at(0);
  EXPECT_FALSE(b.meta.rating);
  EXPECT_EQ(b.sort_pos, 3.0);
  EXPECT_EQ(b.provenance.at("title"), "user");
  EXPECT_EQ(b.meta.series.at(0).index, 2.0);
  ASSERT_TRUE(b.reading);
  EXPECT_EQ(b.reading->status, ReadingStatus::finished);
  EXPECT_FALSE(b.reading->progress);
  const ExportFile& f = b.files.at(0);
  EXPECT_EQ(f.size, -1);
  EXPECT_FALSE(f.pdf_reflowable);
  EXPECT_TRUE(f.bookmarks.empty());
  ASSERT_TRUE(f.position);
  EXPECT_FALSE(f.position->fraction);

  struct Case {
    const char* name;
    const char* file_extra;
    bool reads;
  };
  const Case cases[] = {
      {"size fraction", ",\"size\":1.5", false},
      {"no path", "", false},
      {"position only fraction", ",\"path\":\"p\",\"position\":{\"fraction\":0.5}", false},
      {"bookmarks null", ",\"path\":\"p\",\"bookmarks\":null", false},
      {"bookmark no created_at", ",\"path\":\"p\",\"bookmarks\":[{\"locator\":\"l\",\"fraction\":0,\"excerpt\":\"\"}]",
       false},
      {"bookmark null fraction",
       ",\"path\":\"p\",\"bookmarks\":[{\"locator\":\"l\",\"fraction\":null,\"excerpt\":\"\",\"created_at\":\"t\"}]",
       false},
      {"bookmarks empty", ",\"path\":\"p\",\"bookmarks\":[]", true},
      {"position null", ",\"path\":\"p\",\"position\":null", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string size =
        std::string_view(c.file_extra).find("\"size\"") == std::string_view::npos ? ",\"size\":1" : "";
    const std::string entry =
        "{\"uid\":\"b\",\"added_at\":\"t\",\"modified_at\":\"t\",\"title\":\"T\",\"files\":[{"
        "\"sha256\":\"s\",\"format\":\"e\"" +
        size + c.file_extra + "}]}";
    auto r = metadata_archive_parse(root(entry));
    EXPECT_EQ(r.has_value(), c.reads) << (r ? "" : r.error().message);
    if (!r) {
      EXPECT_EQ(r.error().code, "library.corrupt");
    }
  }
}

TEST(ArchiveRead, RatingMessageAndNewerVersionNumbers) {
  auto rating = metadata_archive_parse(root(book(",\"rating\":11")));
  ASSERT_FALSE(rating);
  EXPECT_NE(rating.error().message.find("rating out of range: 11 (expected 1..=10)"), std::string::npos);
  auto newer = metadata_archive_parse("{\"format\":\"tabooks-metadata\",\"version\":2," + root("").substr(41));
  ASSERT_FALSE(newer);
  auto numbers = newer_version_of(newer.error());
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->schema, 2);
  EXPECT_EQ(numbers->known, 1);
}

TEST(ArchiveRead, DamagedFiles) {
  const std::string good = metadata_archive_gzip(full_record());
  std::string damaged_trailer = good;
  for (std::size_t i = good.size() - 8; i < good.size(); ++i) damaged_trailer[i] ^= 0x5A;
  std::string damaged_data = good;
  damaged_data[20] ^= 0xFF;
  std::string reserved_flag = good;
  reserved_flag[3] = static_cast<char>(0xE0);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"zero bytes", ""},
      {"empty text", gzip("")},
      {"plain json", metadata_archive_json(full_record())},
      {"cut inside data", good.substr(0, good.size() / 2)},
      {"cut inside trailer", good.substr(0, good.size() - 3)},
      {"damaged trailer", damaged_trailer},
      {"damaged data", damaged_data},
      {"reserved flag", reserved_flag},
      {"header only", good.substr(0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = metadata_archive_read_bytes(c.bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "library.corrupt");
    EXPECT_FALSE(result.error().message.empty());
  }
}

TEST(ArchiveRead, SecondMemberIgnoredAndFileNameSkipped) {
  const Export e = full_record();
  auto two = metadata_archive_read_bytes(metadata_archive_gzip(e) + gzip("garbage"));
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(*two, e);

  // A header with a file name and a comment (FNAME | FCOMMENT) reads; a name
  // that never ends within 65,535 bytes fails.
  std::string body = gzip(metadata_archive_json(e)).substr(10);
  std::string header = std::string("\x1f\x8b\x08\x18\0\0\0\0\0\xff", 10);
  auto named = metadata_archive_read_bytes(header + "name.json" + '\0' + "note" + '\0' + body);
  ASSERT_TRUE(named) << named.error().message;
  auto long_name = metadata_archive_read_bytes(header + std::string(70000, 'n') + '\0' + "c" + '\0' + body);
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().code, "library.corrupt");
}

// Compresses `repeat` copies of `chunk` after `head` without holding them.
std::string bomb(std::string_view head, std::string_view chunk, int repeat) {
  z_stream s{};
  deflateInit2(&s, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::string buffer(1 << 16, '\0');
  auto feed = [&](std::string_view bytes, int flush) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer.data());
      s.avail_out = static_cast<uInt>(buffer.size());
      deflate(&s, flush);
      out.append(buffer.data(), buffer.size() - s.avail_out);
    } while (s.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (int i = 0; i < repeat; ++i) feed(chunk, Z_NO_FLUSH);
  feed("", Z_FINISH);
  deflateEnd(&s);
  return out;
}

TEST(ArchiveRead, CompressionBombsFailWithoutKeepingTheirText) {
  const std::string zeros(1 << 20, '0');
  std::string values;
  for (int i = 0; i < (1 << 18); ++i) values += "0,";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      // 128 MiB of digits: refused at the first bytes.
      {"digits", bomb("", zeros, 128)},
      // 16 MiB of values under a key the archive does not know: skipped, then cut.
      {"unknown key", bomb("{\"format\":\"tabooks-metadata\",\"pad\":[", values, 32)},
      // 128 MiB of the same list under "books": its first element is refused.
      {"books", bomb("{\"books\":[", values, 256)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 1u << 20);
    auto result = metadata_archive_read_bytes(c.bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "library.corrupt");
  }
}

TEST(ArchiveRead, FileErrors) {
  TempFolder folder;
  auto missing = metadata_archive_read(folder.path() / "none.json.gz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library.io");
  write_all(folder.path() / "a.gz", metadata_archive_gzip(full_record()));
  auto good = metadata_archive_read(folder.path() / "a.gz");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, full_record());
}

class ArchiveWrite : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(hidden()); }
  void TearDown() override { set_write_fault_for_tests(0); }
  fs::path hidden() const { return folder_.path() / ".tarnobooks"; }
  fs::path target() const { return hidden() / "metadata.json.gz"; }
  bool temp_left() const {
    for (const auto& entry : fs::directory_iterator(hidden())) {
      if (entry.path().filename().string().rfind(".tarnobooks-tmp-", 0) == 0) return true;
    }
    return false;
  }
  TempFolder folder_;
};

TEST_F(ArchiveWrite, WritesAndSkipsOlderSnapshots) {
  ArchiveGuard guard;
  Export a = full_record();
  Export b = full_record();
  b.library_uid = "newer";
  auto wrote_b = metadata_archive_write(b, target(), guard, 2);
  ASSERT_TRUE(wrote_b) << wrote_b.error().message;
  EXPECT_TRUE(*wrote_b);
  auto wrote_a = metadata_archive_write(a, target(), guard, 1);
  ASSERT_TRUE(wrote_a);
  EXPECT_FALSE(*wrote_a);
  auto again = metadata_archive_write(b, target(), guard, 2);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto back = metadata_archive_read(target());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->library_uid, "newer");
  EXPECT_FALSE(temp_left());
  EXPECT_EQ(read_all(target()), metadata_archive_gzip(b));
}

TEST_F(ArchiveWrite, FailureKeepsOldArchiveAndLeavesNoTemporaryFile) {
  ArchiveGuard guard;
  ASSERT_TRUE(metadata_archive_write(full_record(), target(), guard, 1));
  const std::string before = read_all(target());
  struct Case {
    const char* name;
    int fault;
    const char* code;
  };
  const Case cases[] = {
      {"full disk", ENOSPC, "library.disk_full"}, {"read-only", EROFS, "library.read_only"}, {"io", EIO, "library.io"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_write_fault_for_tests(c.fault);
    Export next = full_record();
    next.library_uid = "next";
    auto result = metadata_archive_write(next, target(), guard, 5);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(read_all(target()), before);
    EXPECT_FALSE(temp_left());
    EXPECT_EQ(guard.written_generation, 1u);
  }
  set_write_fault_for_tests(0);
  auto later = metadata_archive_write(full_record(), target(), guard, 5);
  ASSERT_TRUE(later);
  EXPECT_TRUE(*later);
}

TEST_F(ArchiveWrite, MissingFolderIsAnIoError) {
  ArchiveGuard guard;
  auto result = metadata_archive_write(full_record(), folder_.path() / "gone" / "metadata.json.gz", guard, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "library.io");
}

}  // namespace
}  // namespace tarno::archive

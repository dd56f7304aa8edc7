#include "app/library/cover_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "edit/cover_test_images.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Kind = CoverNeed::Kind;

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A whole grey PNG of the given size.
std::string png(std::uint32_t width, std::uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  put_chunk(out, "IHDR", ihdr);
  std::string raw(static_cast<std::size_t>(height) * (width + 1), '\0');
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

std::string key(char c) { return std::string(64, c); }

// Stores `bytes` as the cover of `k` in the cover store's layout.
void store_cover(const fs::path& root, const std::string& k, const std::string& bytes, const char* ext = "png") {
  write_file(root / "covers" / k.substr(0, 2) / (k + "." + ext), bytes);
}

::tarno::records::BookFileRecord file(std::int64_t id, char k, bool has_cover = false,
                                      std::optional<std::int64_t> derived = std::nullopt) {
  ::tarno::records::BookFileRecord f;
  f.id = id;
  f.sha256 = key(k);
  f.has_cover = has_cover;
  f.derived_from = derived;
  return f;
}

TEST(CoverForCopy, DecidesFromTheFirstReadableStoredCover) {
  TempDir dir;
  const fs::path& root = dir.path();
  store_cover(root, key('a'), png(280, 400));
  store_cover(root, key('b'), png(1000, 1500));
  store_cover(root, key('c'), "\x89PNG\r\n\x1a\n damaged beyond the signature");
  store_cover(root, key('d'), ::tarno::testing::kPngHuge);  // claims 100000 x 100000
  store_cover(root, key('e'), png(299, 10));
  store_cover(root, key('f'), png(300, 10));
  store_cover(root, key('9'), std::string(8, '\0'), "jpg");  // no known signature
  store_cover(root, key('8'), "", "webp");                   // empty file
  struct Case {
    std::string name;
    std::optional<std::string> cover;
    std::string title;
    std::vector<::tarno::records::BookFileRecord> files;
    CoverNeed need;
  };
  std::vector<Case> cases = {
      {"own cover key, even with its file gone", key('0'), "Title", {}, {}},
      {"title the cover font cannot show", std::nullopt, "\u0f40\u0f41\u0f42", {file(1, 'x')}, {}},
      {"no files", std::nullopt, "Title", {}, {Kind::Missing}},
      {"no stored cover, file carries one", std::nullopt, "Title", {file(1, 'x', true)}, {}},
      {"no stored cover at all", std::nullopt, "Title", {file(1, 'x')}, {Kind::Missing}},
      {"small original before a large derived copy",
       std::nullopt,
       "Title",
       {file(2, 'b', false, 1), file(1, 'a')},
       {Kind::TooSmall, 280, 400}},
      {"originals ordered by id", std::nullopt, "Title", {file(7, 'a'), file(3, 'b')}, {}},
      {"299 wide is too small", std::nullopt, "Title", {file(1, 'e')}, {Kind::TooSmall, 299, 10}},
      {"300 wide serves", std::nullopt, "Title", {file(1, 'f')}, {}},
      {"damaged image passed over", std::nullopt, "Title", {file(1, 'c'), file(2, 'a')}, {Kind::TooSmall, 280, 400}},
      {"unknown bytes and empty file passed over",
       std::nullopt,
       "Title",
       {file(1, '9'), file(2, '8')},
       {Kind::Missing}},
      {"damaged image of a file that carries a cover", std::nullopt, "Title", {file(1, 'c', true)}, {}},
      {"huge header read without decoding", std::nullopt, "Title", {file(1, 'd')}, {}},
      {"a key that is not a plain name",
       std::nullopt,
       "Title",
       {[] {
         auto f = file(1, 'a');
         f.sha256 = "../../etc/passwd";
         return f;
       }()},
       {Kind::Missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::tarno::records::BookRecord book;
    book.cover = c.cover;
    book.meta.title = c.title;
    book.files = c.files;
    EXPECT_EQ(book_cover_for_copy(root, book), c.need);
  }
}

TEST(CoverLabel, TitleFirstAuthorAndSeries) {
  struct Case {
    std::string name;
    std::vector<::tarno::book::BookPerson> people;
    std::vector<::tarno::book::BookSeriesRef> series;
    CoverLabel label;
  };
  using P = ::tarno::book::BookPerson;
  using S = ::tarno::book::BookSeriesRef;
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> cases = {
      {"nothing but a title", {}, {}, {"T", "", ""}},
      {"first author, name turned",
       {P{"Ann Other", "translator"}, P{" Doe, Jane ", "author"}, P{"B", "author"}},
       {},
       {"T", "Jane Doe", ""}},
      {"whole index", {}, {S{" Saga ", 3.0000004}}, {"T", "", "Saga \u00b7 3"}},
      {"fraction", {}, {S{"Saga", 2.5}}, {"T", "", "Saga \u00b7 2.5"}},
      {"no index", {}, {S{"Saga", std::nullopt}}, {"T", "", "Saga"}},
      {"not finite", {}, {S{"Saga", nan}, S{"Other", 1.0}}, {"T", "", "Saga"}},
      {"infinite", {}, {S{"Saga", inf}}, {"T", "", "Saga"}},
      {"blank series name", {}, {S{" \u3000 ", 1.0}}, {"T", "", ""}},
      {"negative whole", {}, {S{"Saga", -2.0000001}}, {"T", "", "Saga \u00b7 -2"}},
      {"near zero", {}, {S{"Saga", -0.0000001}}, {"T", "", "Saga \u00b7 0"}},
      {"small fraction written in full", {}, {S{"Saga", 0.0000015}}, {"T", "", "Saga \u00b7 0.0000015"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::tarno::records::BookRecord book;
    book.meta.title = "T";
    book.meta.people = c.people;
    book.meta.series = c.series;
    EXPECT_EQ(book_label_text(book), c.label);
  }
}

}  // namespace
}  // namespace tarno::app::library

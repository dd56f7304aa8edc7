#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fonts/available.h"
#include "app/fonts/font_names.h"
#include "app/fonts/store.h"

namespace tarno::app::fonts {
namespace {

namespace fs = std::filesystem;

struct NameRecord {
  int platform, encoding, language, name_id;
  std::string bytes;  // already encoded
};

void put16(std::string& b, unsigned v) {
  b += static_cast<char>((v >> 8) & 0xFF);
  b += static_cast<char>(v & 0xFF);
}
void put32(std::string& b, unsigned v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

std::string utf16be(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) put16(out, c);
  return out;
}

// A TrueType file: the sfnt header, one "name" table and a pad table.
std::string sfnt_with_names(const std::vector<NameRecord>& records,
                            std::string_view magic = std::string_view("\0\1\0\0", 4)) {
  std::string name;
  put16(name, 0);
  put16(name, static_cast<unsigned>(records.size()));
  const unsigned storage = 6 + 12 * static_cast<unsigned>(records.size());
  put16(name, storage);
  std::string strings;
  for (const auto& r : records) {
    put16(name, r.platform);
    put16(name, r.encoding);
    put16(name, r.language);
    put16(name, r.name_id);
    put16(name, static_cast<unsigned>(r.bytes.size()));
    put16(name, static_cast<unsigned>(strings.size()));
    strings += r.bytes;
  }
  name += strings;
  std::string file(magic);
  put16(file, 1);
  put16(file, 0);
  put16(file, 0);
  put16(file, 0);
  file += "name";
  put32(file, 0);
  put32(file, 12 + 16);
  put32(file, static_cast<unsigned>(name.size()));
  return file + name;
}

std::string write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() /
              ("tb-fonts-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(FontNames, CleanTable) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string long_name(100, 'a');
  std::string space_at_80 = std::string(79, 'b') + " " + std::string(10, 'c');
  const std::vector<Case> cases = {
      {"My (Font); Name", "My Font Name"},      {"  Deco\u00A0\u00A0Sans ", "Deco Sans"},
      {" \u200B \u200B ", std::nullopt},        {long_name, std::string(80, 'a')},
      {space_at_80, std::string(79, 'b')},      {"A\u202Eb\"c<d>", "Abcd"},
      {"\u2014Dash\u2014", "\u2014Dash\u2014"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(font_name_clean(c.in), c.out);
  }
}

TEST(FontNames, FamilyNameRanking) {
  const auto mac = [](std::string s) { return NameRecord{1, 0, 0, 1, std::move(s)}; };
  const auto win = [](int lang, int id, std::u16string_view s) { return NameRecord{3, 1, lang, id, utf16be(s)}; };
  EXPECT_EQ(font_family_name(sfnt_with_names({mac("Alpha"), win(0x0407, 1, u"Beta")})), "Beta");
  EXPECT_EQ(font_family_name(sfnt_with_names({win(0x0409, 1, u"Family"), NameRecord{1, 0, 0, 16, "Typo"}})), "Typo");
  EXPECT_EQ(font_family_name(sfnt_with_names({win(0x0409, 1, u"First"), win(0x0409, 1, u"Second")})), "First");
  // An odd-length Windows record and an empty Macintosh record are skipped.
  EXPECT_EQ(font_family_name(sfnt_with_names({NameRecord{3, 1, 0x0409, 1, "abc"}, mac(""), mac("Gamma")})), "Gamma");
  // An unpaired surrogate is skipped.
  EXPECT_EQ(font_family_name(sfnt_with_names({NameRecord{3, 1, 0x0409, 16, utf16be(u"\xD800x")}, mac("Delta")})),
            "Delta");
  EXPECT_EQ(font_family_name(sfnt_with_names({})), std::nullopt);
  EXPECT_EQ(font_family_name("short"), std::nullopt);
  // A table record pointing past the end of the data.
  std::string broken = sfnt_with_names({mac("X")});
  broken.resize(30);
  EXPECT_EQ(font_family_name(broken), std::nullopt);
}

TEST(FontNames, FromFileAndLabels) {
  EXPECT_EQ(font_name_from_file("/tmp/Noto-Serif_Display.ttf"), "Noto Serif Display");
  EXPECT_EQ(font_name_from_file("/tmp/---.otf"), "Font");
  EXPECT_EQ(font_name_from_file("/tmp/.hidden"), ".hidden");
  EXPECT_EQ(font_name_from_file("/"), "Font");
  EXPECT_EQ(ui_label_check("  Fonts  "), "Fonts");
  EXPECT_EQ(ui_label_check("Fonts (TTF)"), "Fonts (TTF)");
  EXPECT_EQ(ui_label_check(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(ui_label_check(std::string(201, 'x')), std::nullopt);
  EXPECT_EQ(ui_label_check("a\u200Bb"), std::nullopt);
  EXPECT_EQ(ui_label_check("a\nb"), std::nullopt);
  EXPECT_EQ(ui_label_check("   "), std::nullopt);
  EXPECT_EQ(ui_label_check("\xFF"), std::nullopt);
}

TEST(FontStore, ImportListRemove) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  EXPECT_TRUE(fonts_imported_list(data).empty());
  const auto beta = write(dir.path() / "b.ttf", sfnt_with_names({NameRecord{1, 0, 0, 1, "beta"}}));
  const auto alpha_upper = write(dir.path() / "A.otf", sfnt_with_names({NameRecord{1, 0, 0, 1, "Alpha"}}, "OTTO"));
  const auto alpha = write(dir.path() / "a.ttf", sfnt_with_names({NameRecord{1, 0, 0, 1, "alpha"}}, "true"));
  for (const auto& p : {beta, alpha_upper, alpha}) {
    auto outcome = font_import_file(data, p);
    ASSERT_TRUE(outcome.font) << p;
    EXPECT_FALSE(outcome.error);
  }
  auto list = fonts_imported_list(data);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Alpha");
  EXPECT_EQ(list[0].format, FontFormat::otf);
  EXPECT_EQ(list[1].name, "alpha");
  EXPECT_EQ(list[2].name, "beta");
  EXPECT_TRUE(fs::is_regular_file(font_file_path(data, list[2])));
  EXPECT_TRUE(font_id_valid(list[0].id));

  // The same bytes again under another name answer the held entry.
  const auto copy = write(dir.path() / "copy.woff2", sfnt_with_names({NameRecord{1, 0, 0, 1, "beta"}}));
  auto again = font_import_file(data, copy);
  ASSERT_TRUE(again.font);
  EXPECT_EQ(again.font->id, list[2].id);
  EXPECT_EQ(again.font->format, FontFormat::ttf);  // the bytes decide, not the file name
  EXPECT_EQ(again.imported.size(), 3u);

  // Removal: bad ids and unknown ids change nothing.
  EXPECT_EQ(font_remove(data, "ABC").size(), 3u);
  EXPECT_EQ(font_remove(data, "0123456789ABCDEF").size(), 3u);
  EXPECT_EQ(font_remove(data, "0123456789abcdef").size(), 3u);
  auto left = font_remove(data, list[1].id);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name, "Alpha");
  EXPECT_EQ(left[1].name, "beta");
  EXPECT_FALSE(fs::exists(font_file_path(data, list[1])));
  EXPECT_EQ(fonts_imported_list(data), left);
  auto served = font_bytes_by_id(data, left[0].id);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->media_type, "font/otf");
  EXPECT_EQ(served->bytes.size(), left[0].size_bytes);
  EXPECT_FALSE(font_bytes_by_id(data, list[1].id));
  EXPECT_FALSE(font_bytes_by_id(data, "../index.json"));
  EXPECT_EQ(import_outcome_json(again).dump().substr(0, 8), "{\"font\":");
}

TEST(FontStore, Refusals) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  std::string ten_tables = sfnt_with_names({NameRecord{1, 0, 0, 1, "x"}});
  ten_tables[5] = 10;
  ten_tables.resize(171);
  std::string woff2(48, '\0');
  woff2.replace(0, 4, "wOF2");
  woff2[11] = 49;  // the header's length is one more than the file's
  std::string zero_tables = sfnt_with_names({});
  zero_tables[5] = 0;
  std::string many_tables = sfnt_with_names({});
  many_tables[4] = 2;
  many_tables[5] = 1;  // 513
  struct Case {
    std::string name, bytes;
    FontImportError error;
  };
  const std::vector<Case> cases = {
      {"eleven.ttf", std::string(11, 'x'), FontImportError::invalid_format},
      {"c.ttc", "ttcf" + std::string(40, '\0'), FontImportError::invalid_format},
      {"w.woff", "wOFF" + std::string(60, '\0'), FontImportError::invalid_format},
      {"w.woff2", woff2, FontImportError::invalid_format},
      {"zero.ttf", zero_tables, FontImportError::invalid_format},
      {"many.ttf", many_tables, FontImportError::invalid_format},
      {"short.ttf", ten_tables, FontImportError::invalid_format},
      {"big.ttf", std::string(kMaxFontBytes + 1, 'x'), FontImportError::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = font_import_file(data, write(dir.path() / c.name, c.bytes));
    EXPECT_FALSE(outcome.font);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, c.error);
  }
  EXPECT_EQ(font_import_file(data, dir.path() / "missing.ttf").error, FontImportError::unreadable);
  EXPECT_EQ(font_import_file(data, dir.path()).error, FontImportError::unreadable);
  EXPECT_FALSE(fs::exists(fonts_folder(data) / "index.json"));

  // Exactly 10 MiB is accepted; a good WOFF2 takes its name from the file.
  std::string exact = sfnt_with_names({NameRecord{1, 0, 0, 1, "Exact"}});
  exact.resize(kMaxFontBytes, '\0');
  EXPECT_TRUE(font_import_file(data, write(dir.path() / "exact.ttf", exact)).font);
  woff2[11] = 48;
  auto named = font_import_file(data, write(dir.path() / "Deco_Sans.woff2", woff2));
  ASSERT_TRUE(named.font);
  EXPECT_EQ(named.font->name, "Deco Sans");
}

TEST(FontStore, FullListAndIndexRules) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  for (int i = 0; i < 50; ++i) {
    auto outcome = font_import_file(data, write(dir.path() / ("f" + std::to_string(i) + ".ttf"),
                                                sfnt_with_names({NameRecord{1, 0, 0, 1, "F" + std::to_string(i)}})));
    ASSERT_TRUE(outcome.font) << i;
  }
  auto full = font_import_file(data, write(dir.path() / "new.ttf", sfnt_with_names({NameRecord{1, 0, 0, 1, "New"}})));
  EXPECT_EQ(full.error, FontImportError::too_many);
  EXPECT_EQ(full.imported.size(), 50u);
  auto held = font_import_file(data, dir.path() / "f3.ttf");
  EXPECT_TRUE(held.font);
  EXPECT_FALSE(held.error);

  // A deleted font file drops its entry; a version other than 1 loads;
  // an index without "version" or with a duplicate key loads as empty.
  auto list = fonts_imported_list(data);
  fs::remove(font_file_path(data, list[0]));
  EXPECT_EQ(fonts_imported_list(data).size(), 49u);
  const fs::path index = fonts_folder(data) / "index.json";
  const ImportedFont keep = list[1];
  auto entry = imported_font_json(keep).dump();
  write(index, "{\"version\":7,\"fonts\":[" + entry + "]}");
  EXPECT_EQ(fonts_imported_list(data).size(), 1u);
  write(index, "{\"fonts\":[" + entry + "]}");
  EXPECT_TRUE(fonts_imported_list(data).empty());
  write(index, "{\"version\":1,\"version\":1,\"fonts\":[" + entry + "]}");
  EXPECT_TRUE(fonts_imported_list(data).empty());
  write(index,
        "{\"version\":1,\"fonts\":[{\"id\":\"" + keep.id + "\",\"name\":\"x\",\"format\":\"woff\",\"sizeBytes\":1}]}");
  EXPECT_TRUE(fonts_imported_list(data).empty());
  write(index, "not json");
  EXPECT_TRUE(fonts_imported_list(data).empty());
}

TEST(FontsAvailable, SystemNamesFiltered) {
  const std::vector<std::string> raw = {"Noto Serif", ".Hidden",        "@Vertical",      "Noto Color Emoji",
                                        "noto serif", "  DejaVu Sans ", "Symbola Symbol", "",
                                        "Ä Font",     "B\"ad"};
  EXPECT_EQ(system_font_names(raw), (std::vector<std::string>{"Bad", "DejaVu Sans", "Noto Serif", "Ä Font"}));
  FontsList list{{"A"}, {}};
  EXPECT_EQ(fonts_list_json(list).dump(), R"({"system":["A"],"imported":[]})");
}

}  // namespace
}  // namespace tarno::app::fonts

#include "import/import_hints.h"

#include <gtest/gtest.h>

#include "import/import_names.h"
#include "import/import_source.h"
#include "store/test_folder.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_text;

TEST(ImportHints, ParseAcceptsObjectsAndArraysAndRejectsBadHints) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"object", R"({"title":"T","tags":["a","b"],"unknown":{"x":1}})", true},
      {"array form", R"(["x.y","T",["A"]])", true},
      {"null text", R"({"title":null})", true},
      {"null authors", R"({"authors":null})", false},
      {"duplicate key", R"({"title":"a","title":"b"})", false},
      {"trailing text", R"({"title":"a"} x)", false},
      {"wrong type", R"({"series_index":"3"})", false},
      {"twelve values", R"([null,null,null,null,null,null,null,null,null,null,null,null])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_hint_parse(c.text).has_value(), c.valid);
  }
  ImportHint hint;
  hint.title = "T";
  hint.tags = {"a", "b"};
  EXPECT_EQ(import_hint_to_json(hint), R"({"title":"T","tags":["a","b"]})");
  EXPECT_EQ(import_hint_to_json(ImportHint{}), "{}");
  EXPECT_EQ(import_hint_parse(import_hint_to_json(hint)), hint);
}

TEST(ImportHints, ValueRules) {
  EXPECT_EQ(hint_text_clean("a\u00a0\u00a0 b c d", 4), "a b");
  EXPECT_EQ(hint_text_clean(" \u200b ", 10), std::nullopt);
  EXPECT_EQ(hint_isbn("ISBN 978-0-306-40615-7"), "9780306406157");
  EXPECT_EQ(hint_isbn("isbn:0-306-4061-x"), std::nullopt);
  EXPECT_EQ(hint_isbn("isbn:030-640-615-x"), "030640615X");
  EXPECT_EQ(hint_isbn("978030640615"), std::nullopt);
  EXPECT_EQ(hint_language_tag("pt-BR"), "pt-BR");
  EXPECT_EQ(hint_language_tag("en-"), std::nullopt);
  EXPECT_EQ(hint_language_tag("e"), std::nullopt);
  for (const char* id : {"org.example", "a.b.c.d.e.f", "x-1.y"}) EXPECT_TRUE(addon_id_valid(id)) << id;
  for (const char* id : {"Org.example", "single", "a.b.c.d.e.f.g", "-x.y", "a..b"})
    EXPECT_FALSE(addon_id_valid(id)) << id;
}

TEST(ImportHints, ApplyFillsOnlyWhatIsMissingAndRecordsTheSource) {
  TestFolder dir;
  const fs::path book = dir / "b.epub";
  write_text(book, "x");
  write_text(dir / ".b.epub.tarno-hint.json",
             R"({"addon":"org.example","title":"Hinted","authors":["New"],"series":"S","series_index":100000,)"
             R"("language":"pt-BR","isbn":"urn:isbn:9780306406157"})");
  meta::ExtractedMeta extracted;
  extracted.title = "From file name";
  extracted.from_file_name = {"title"};
  BookMeta meta;
  meta.title = "From file name";
  meta.people = {BookPerson{"Kept", "translator", std::nullopt}};
  std::vector<ProvenanceEntry> provenance = {{"title", ProvenanceSource::filename, std::nullopt, std::nullopt}};
  auto addon = import_hint_apply(book, extracted, meta, provenance);
  ASSERT_TRUE(addon.has_value());
  EXPECT_EQ(addon->addon, "org.example");
  EXPECT_EQ(addon->fields, (std::vector<std::string>{"title", "series", "languages", "isbn"}));
  EXPECT_EQ(meta.title, "Hinted");
  ASSERT_EQ(meta.people.size(), 1u);
  EXPECT_EQ(meta.people[0].name, "Kept");
  ASSERT_EQ(meta.series.size(), 1u);
  EXPECT_EQ(meta.series[0].index, std::nullopt);
  EXPECT_TRUE(provenance.empty());
  write_text(dir / ".b.epub.tarno-hint.json", std::string(65537, ' '));
  BookMeta untouched;
  EXPECT_FALSE(import_hint_apply(book, extracted, untouched, provenance).has_value());
  EXPECT_EQ(untouched.title, "");
}

TEST(ImportSources, ExpandWalksInByteOrderAndDecidesWhatIsNoBook) {
  TestFolder dir;
  write_text(dir / "in" / "b.epub", "x");
  write_text(dir / "in" / "a.pdf", "x");
  write_text(dir / "in" / ".h.epub", "x");
  write_text(dir / "in" / "Thumbs.db", "x");
  write_text(dir / "in" / "c" / "d.fb2", "x");
  write_text(dir / "in" / "notes.odt", "x");
  write_text(dir / "in" / "Z.EPUB", "x");
  write_text(dir / "elsewhere" / "linked.epub", "x");
  fs::create_symlink(dir / "elsewhere", dir / "in" / "e-link");
  fs::create_symlink(dir / "elsewhere" / "linked.epub", dir / "in" / "f-link.epub");
  auto items = import_paths_expand({dir / "in", dir / "gone.epub", dir / "elsewhere" / "linked.epub"});
  const ImportDecided skipped{ImportItemState::skipped, ImportItemCode::unsupported_format};
  const ImportDecided missing{ImportItemState::failed, ImportItemCode::source_missing};
  const std::string in = (dir / "in").string();
  const std::vector<NewImportItem> expected = {
      {in + "/Z.EPUB", std::nullopt},
      {in + "/a.pdf", std::nullopt},
      {in + "/b.epub", std::nullopt},
      {in + "/c/d.fb2", std::nullopt},
      {in + "/notes.odt", skipped},
      {(dir / "gone.epub").string(), missing},
      {(dir / "elsewhere" / "linked.epub").string(), std::nullopt},
  };
  EXPECT_EQ(items, expected);
}

TEST(ImportSources, StagingPathAndSweep) {
  auto path = reader_staging_path("/base", "dev", "storage", "Books/My Novel.kepub.epub");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "My Novel.kepub.epub");
  EXPECT_EQ(path->parent_path().filename().string().size(), 16u);
  EXPECT_EQ(reader_staging_path("/base", "dev", "s", "x/.tarnobooks-tmp-1.epub"), std::nullopt);
  EXPECT_EQ(reader_staging_path("/base", "dev", "s", "x/notes"), std::nullopt);

  TestFolder dir;
  write_text(dir / "s" / "old.epub", "x");
  write_text(dir / "s" / "keep.epub", "x");
  write_text(dir / "s" / "sub" / "deep.epub", "x");
  write_text(dir / "outside" / "precious.epub", "x");
  fs::create_symlink(dir / "outside", dir / "s" / "link");
  std::uint64_t deleted = 0;
  staging_sweep(dir / "s", {dir / "s" / "keep.epub"}, std::chrono::nanoseconds(0), deleted);
  EXPECT_EQ(deleted, 3u);  // old, deep and the link itself
  EXPECT_TRUE(fs::exists(dir / "s" / "keep.epub"));
  EXPECT_FALSE(fs::exists(dir / "s" / "sub"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "precious.epub")) << "links are never followed";
}

TEST(ImportNames, ComicSeriesRule) {
  TestFolder dir;
  struct Case {
    const char* name;
    fs::path source;
    std::optional<std::string> series;
    std::optional<double> index;
  };
  const std::vector<Case> cases = {
      {"year in a generic folder", dir / "Downloads" / "Saga 2019.cbz", std::nullopt, std::nullopt},
      {"label part then folder", dir / "Saga" / "Vol. 03 - The Beginning.cbz", "Saga", 3},
      {"issue folder skipped", dir / "Saga" / "Vol. 2" / "012.cbz", "Saga", 12},
      {"hidden folder", dir / ".hidden" / "012.cbz", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meta::ExtractedMeta record;
    comic_series_apply(record, c.source.filename().string(), c.source);
    if (!c.series) {
      EXPECT_TRUE(record.series.empty());
      continue;
    }
    ASSERT_EQ(record.series.size(), 1u);
    EXPECT_EQ(record.series[0].name, *c.series);
    EXPECT_EQ(record.series[0].index, c.index);
  }
  meta::ExtractedMeta blank;
  blank.title = "  ";
  EXPECT_EQ(to_book_meta(blank, "file.epub").meta.title, "file.epub");
}

}  // namespace
}  // namespace tarno::import

#include "reading/copy_names.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::reading {
namespace {

using K = NameSegment::Kind;

TEST(CopyNames, Extensions) {
  EXPECT_EQ(format_file_extension("KEPUB"), "kepub.epub");
  EXPECT_EQ(format_file_extension(" .EPUB "), "epub");
}

TEST(CopyNames, PatternExpansion) {
  const std::vector<NameSegment> pattern = {{K::author, ""}, {K::literal, " - "}, {K::title, ""}, {K::literal, " ("},
                                            {K::series, ""}, {K::literal, " "},   {K::index, ""}, {K::literal, ")"}};
  CopyChoice c;
  c.book_id = 42;
  c.stem = "stored";
  c.name_parts.title = "Dune";
  c.name_parts.author = "Herbert, Frank";
  EXPECT_EQ(file_name_template_expand(pattern, c, std::nullopt), "Frank Herbert - Dune");
  c.name_parts.series = "Saga";
  struct Case {
    double index;
    const char* expected;
  };
  for (const Case& k : {Case{3, "Frank Herbert - Dune (Saga 03)"}, Case{12, "Frank Herbert - Dune (Saga 12)"},
                        Case{2.5, "Frank Herbert - Dune (Saga 2.5)"}}) {
    c.name_parts.series_index = k.index;
    EXPECT_EQ(file_name_template_expand(pattern, c, std::nullopt), k.expected);
  }
  const std::vector<NameSegment> empty = {{K::literal, "{--}"}, {K::year, ""}};
  EXPECT_EQ(file_name_template_expand(empty, c, std::nullopt), "Dune");
  c.name_parts.title = "  ";
  EXPECT_EQ(file_name_template_expand(empty, c, std::string("Untitled")), "Untitled");
  EXPECT_EQ(file_name_template_expand(empty, c, std::nullopt), "stored");
  c.stem = "";
  EXPECT_EQ(file_name_template_expand(empty, c, std::nullopt), "42");
}

TEST(CopyNames, OutputFolderChecks) {
  testing::TestFolder dir;
  const auto library = dir / "library";
  std::filesystem::create_directories(library / "inside");
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_directory_symlink(library / "inside", dir / "link");
  testing::write_text(dir / "file.txt", "x");
  struct Case {
    std::string folder;
    const char* code;  // empty: accepted
  };
  const Case cases[] = {
      {"", "export.not_a_folder"},
      {"relative/out", "export.not_a_folder"},
      {(dir / "gone").string(), "export.folder_gone"},
      {(dir / "file.txt").string(), "export.not_a_folder"},
      {library.string(), "export.inside_library"},
      {(dir / "link").string(), "export.inside_library"},
      {(dir / "out").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = export_target_path(c.folder, library);
    if (*c.code == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(*r, c.folder);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), c.code);
    }
  }
  const std::string base = (dir / "out").string() + "/";
  const auto deep = [&](std::size_t length) { return base + std::string(length - base.size(), 'd'); };
  std::filesystem::create_directories(deep(225));
  std::filesystem::create_directories(deep(226));
  EXPECT_TRUE(export_target_path(deep(225), library).has_value());
  EXPECT_EQ(export_target_path(deep(226), library).error().code(), "export.path_too_long");
}

}  // namespace
}  // namespace tarno::reading

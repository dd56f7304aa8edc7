#include "reading/copy_choice.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

class CopyChoiceTest : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t book = lib.add_book("Title");
  std::int64_t file(const char* path, const char* format, const char* extra = "") {
    const auto id = lib.add_file(book, path, format);
    if (*extra) lib.exec(fmt::format("UPDATE files SET {} WHERE id = {}", extra, id));
    return id;
  }
  Result<CopyChoice> choose(TargetFormat t, std::optional<std::int64_t> f = std::nullopt) {
    return book_files_for_copy(lib.db(), book, t, f);
  }
};

TEST_F(CopyChoiceTest, DerivedCopyOfTheWantedFormat) {
  const auto epub = file("a/Title.epub", "epub");
  file("a/Title.kepub.epub", "kepub", fmt::format("derived_from = {}", epub).c_str());
  auto c = choose(TargetFormat::kepub);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->route, CopyRoute::derived);
  EXPECT_EQ(c->source_format, "epub");
  EXPECT_EQ(c->format, "kepub");
  EXPECT_EQ(c->stem, "Title");
  EXPECT_EQ(c->path, "a/Title.kepub.epub");
}

TEST_F(CopyChoiceTest, ProtectedOrMissingFiles) {
  const auto epub = file("a/Title.epub", "epub", "drm = 1");
  auto other = choose(TargetFormat::kepub);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->route, CopyRoute::other_format);
  EXPECT_TRUE(other->drm);
  EXPECT_EQ(choose(TargetFormat::epub)->route, CopyRoute::base);
  file("a/Title.fb2", "fb2");
  lib.exec(fmt::format("UPDATE files SET drm = 0, missing = 1 WHERE id = {}", epub));
  auto gone = choose(TargetFormat::epub);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "export.missing");
}

TEST_F(CopyChoiceTest, ConversionRoutes) {
  file("a/Title.fb2", "fb2", "size = -1");
  struct Case {
    TargetFormat target;
    CopyRoute route;
  };
  for (const Case& c :
       {Case{TargetFormat::epub, CopyRoute::convert}, Case{TargetFormat::kepub, CopyRoute::convert_via_epub},
        Case{TargetFormat::azw3, CopyRoute::convert_via_epub}, Case{TargetFormat::none, CopyRoute::base}}) {
    auto choice = choose(c.target);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->route, c.route);
    EXPECT_EQ(choice->size, 0);
    EXPECT_EQ(choice->path.has_value(), c.target == TargetFormat::none);
  }
  file("a/Title.kepub.epub", "kepub");
  auto azw3 = choose(TargetFormat::azw3);
  EXPECT_EQ(azw3->route, CopyRoute::convert);
  EXPECT_EQ(azw3->source_format, "kepub");
  EXPECT_EQ(choose(TargetFormat::kepub)->route, CopyRoute::base);
}

TEST_F(CopyChoiceTest, RequestedFileAndNameParts) {
  const auto epub = file("a/Title.epub", "epub");
  lib.exec(fmt::format("UPDATE books SET published = '2019-05-01' WHERE id = {}", book));
  auto c = choose(TargetFormat::azw3, epub);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->route, CopyRoute::base);
  EXPECT_EQ(c->name_parts.year, "2019");
  auto stranger = choose(TargetFormat::none, epub + 100);
  ASSERT_FALSE(stranger.has_value());
  EXPECT_EQ(stranger.error().code(), "library.book_not_found");
  EXPECT_EQ(published_year_text("19 May 2019"), std::nullopt);
  EXPECT_EQ(published_year_text("c. 1850"), "1850");
  LibraryFixture empty;
  const auto bare = empty.add_book("Bare");
  auto none = book_files_for_copy(empty.db(), bare, TargetFormat::none, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "export.missing");
}

}  // namespace
}  // namespace tarno::reading

#include "import/calibre_codes.h"

#include <string>

#include <gtest/gtest.h>

namespace tarno::import {
namespace {

TEST(CalibreItemCodes, EveryWordRoundTrips) {
  const std::vector<std::string> words = {"no_files",          "already_in_library", "source_missing",
                                          "source_unreadable", "disk_full",          "library_error",
                                          "internal",          "format_missing",     "format_unreadable",
                                          "format_not_kept",   "cover_unreadable",   "added_to_existing"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i]);
    const auto code = calibre_item_code_parse(words[i]);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*code), i);
    EXPECT_EQ(calibre_item_code_word(*code), words[i]);
  }
}

TEST(CalibreItemCodes, OtherTextsAreNoCode) {
  for (const std::string text : {"No_files", " no_files", "no_files ", "", "drm", "too_large", "no_file"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(calibre_item_code_parse(text).has_value());
  }
}

}  // namespace
}  // namespace tarno::import

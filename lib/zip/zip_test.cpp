#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/test_folder.h"
#include "zip/handle.h"

namespace tarno::zip {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a two-entry archive, the second stored as a symbolic link.
std::string two_entry_archive(const testing::TestFolder& dir) {
  const std::filesystem::path path = dir / "two.zip";
  int error = 0;
  Zip zip(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  EXPECT_TRUE(zip);
  static const char kText[] = "hello";
  Source text(zip_source_buffer(zip.get(), kText, 5, 0));
  EXPECT_GE(zip_file_add(zip.get(), "a.txt", text.get(), 0), 0);
  text.release();
  Source link(zip_source_buffer(zip.get(), "a.txt", 5, 0));
  const zip_int64_t index = zip_file_add(zip.get(), "link", link.get(), 0);
  EXPECT_GE(index, 0);
  link.release();
  EXPECT_EQ(
      zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16),
      0);
  EXPECT_TRUE(zip.close());
  EXPECT_FALSE(zip);
  return read_all(path);
}

TEST(ZipHandle, OpensBytesAndTellsLinks) {
  testing::TestFolder dir;
  const std::string bytes = two_entry_archive(dir);
  Zip zip = open_bytes(bytes.data(), bytes.size());
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip_get_num_entries(zip.get(), 0), 2);
  EXPECT_FALSE(entry_is_symlink(zip.get(), 0));
  EXPECT_TRUE(entry_is_symlink(zip.get(), 1));
  File file(zip_fopen_index(zip.get(), 0, 0));
  ASSERT_TRUE(file);
  char buf[16] = {};
  EXPECT_EQ(zip_fread(file.get(), buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(file.close(), 0);
  Zip moved = std::move(zip);
  EXPECT_FALSE(zip);
  EXPECT_TRUE(moved);
}

TEST(ZipHandle, DamagedBytesGiveAnEmptyHandleAndTheReason) {
  testing::TestFolder dir;
  const std::string whole = two_entry_archive(dir);
  const std::string cases[] = {"PK\x03\x04 not really", whole.substr(0, whole.size() - 10)};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    zip_error_t error;
    zip_error_init(&error);
    Zip zip = open_bytes(bytes.data(), bytes.size(), &error);
    EXPECT_FALSE(zip);
    EXPECT_NE(zip_error_code_zip(&error), ZIP_ER_OK);
    zip_error_fini(&error);
  }
}

}  // namespace
}  // namespace tarno::zip

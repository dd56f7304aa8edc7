#include "reading/device_events.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

TEST(DeviceEvents, RecordsCleanedRowsAndRefusesOtherKinds) {
  LibraryFixture lib;
  ASSERT_TRUE(record_device_event(lib.library(), "sync", " k1 ", std::string(250, 'n'), 0));
  ASSERT_TRUE(record_device_event(lib.library(), "send", "k1", "  \xE2\x80\x8B ", 3));
  EXPECT_EQ(*lib.text("SELECT device_key FROM device_events WHERE id = 1"), "k1");
  EXPECT_EQ(lib.scalar("SELECT length(device_name) FROM device_events WHERE id = 1"), 200);
  EXPECT_EQ(*lib.text("SELECT device_name FROM device_events WHERE id = 2"), "");
  EXPECT_EQ(lib.scalar("SELECT books_count FROM device_events WHERE id = 2"), 3);
  auto capital = record_device_event(lib.library(), "SYNC", "k", "n", 0);
  ASSERT_FALSE(capital.has_value());
  EXPECT_EQ(capital.error().display(), "library.invalid: invalid device event kind");
  lib.library().read_only = store::ReadOnlyState::requested;
  auto refused = record_device_event(lib.library(), "sync", "k", "n", 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM device_events"), 2);
}

TEST(ChapterDigests, ReadInKeyOrderOrEmptyWithoutTable) {
  LibraryFixture lib;
  const auto file = lib.add_file(lib.add_book("B"), "b.epub");
  lib.exec(
      fmt::format("INSERT INTO chapter_digests VALUES ({0}, 'c2', 'm', 'p', 's', 'd2', 't', 't'), "
                  "({0}, 'c10', 'm', 'p', 's', 'd10', 't', 't')",
                  file));
  auto rows = chapter_digests_read(lib.db(), file);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].chapter_key, "c10");  // compared as text
  EXPECT_TRUE(chapter_digests_read(lib.db(), file + 1)->empty());
  lib.exec("DROP TABLE chapter_digests");
  EXPECT_TRUE(chapter_digests_read(lib.db(), file)->empty());
  EXPECT_EQ(text_sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tarno::reading

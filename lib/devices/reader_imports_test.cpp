#include <gtest/gtest.h>

#include "devices/reader_imports.h"

namespace tarno::devices {
namespace {

ReaderImport import_of(std::string library, std::string device) {
  ReaderImport r;
  r.library = std::move(library);
  r.device = std::move(device);
  return r;
}

TEST(ReaderImportSwitch, ParksTheCurrentAndRestoresTheParkedOne) {
  Records r;
  r.reader_import = import_of("A", "kobo:1");
  r.reader_import_parked.emplace("B", import_of("B", "kobo:2"));

  EXPECT_FALSE(reader_import_switch(r, "A"));  // already current: nothing changes
  EXPECT_EQ(r.reader_import->device, "kobo:1");

  EXPECT_TRUE(reader_import_switch(r, "B"));  // the two are exchanged
  EXPECT_EQ(r.reader_import->library, "B");
  ASSERT_EQ(r.reader_import_parked.size(), 1u);
  EXPECT_EQ(r.reader_import_parked.at("A").device, "kobo:1");

  EXPECT_TRUE(reader_import_switch(r, "C"));  // nothing parked for C: no current import
  EXPECT_FALSE(r.reader_import);
  EXPECT_EQ(r.reader_import_parked.size(), 2u);

  EXPECT_TRUE(reader_import_switch(r, "A"));
  EXPECT_EQ(r.reader_import->device, "kobo:1");
  EXPECT_EQ(r.reader_import_parked.count("A"), 0u);
}

TEST(ReaderImportSwitch, ParkingReplacesAnOlderEntryOfTheSameLibrary) {
  Records r;
  r.reader_import = import_of("A", "new");
  r.reader_import_parked.emplace("A", import_of("A", "old"));
  // Switching to B parks the current import of A over the older entry of A.
  EXPECT_TRUE(reader_import_switch(r, "B"));
  EXPECT_EQ(r.reader_import_parked.at("A").device, "new");
}

}  // namespace
}  // namespace tarno::devices

#include "store/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace tarno::store {
namespace {

TEST(LibraryError, CodesAndDisplayTexts) {
  struct Case {
    const char* name;
    LibraryError error;
    const char* code;
    std::string display;
  };
  const Case cases[] = {
      {"locked, unreadable record", LibraryError::locked({"mybox", 0, true, true}), "library.locked",
       "library.locked: held by mybox (pid 0)"},
      {"newer version", LibraryError::newer_version(27, 26), "library.newer_version",
       "library.newer_version: schema 27, this app knows 26"},
      {"invalid", LibraryError::invalid("rating out of range"), "library.invalid",
       "library.invalid: rating out of range"},
      {"corrupt", LibraryError::corrupt("page 3"), "library.corrupt", "library.corrupt: page 3"},
      {"busy", LibraryError::busy(), "library.busy", "library.busy"},
      {"cover", LibraryError::cover_problem(CoverProblem::too_many_pixels), "library.cover_too_many_pixels",
       "library.cover_too_many_pixels"},
      {"convert protected", LibraryError::convert_problem({ConvertProblem::Kind::protected_, ""}),
       "library.convert_protected", "library.convert_protected"},
      {"convert other", LibraryError::convert_problem({ConvertProblem::Kind::other, "fb2.malformed"}), "fb2.malformed",
       "fb2.malformed"},
      {"export", LibraryError::export_failure(ExportProblem::path_too_long), "export.path_too_long",
       "export.path_too_long"},
      {"export last", LibraryError::export_failure(ExportProblem::library_changed), "export.library_changed",
       "export.library_changed"},
      {"internal", LibraryError::internal("x"), "library.internal", "library.internal: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(format_library_error(c.error), c.display);
  }
}

TEST(LibraryError, FromSqliteByPrimaryCode) {
  struct Case {
    int rc;
    const char* code;
    bool keeps_text;
  };
  const Case cases[] = {
      {SQLITE_READONLY_DBMOVED, "library.read_only", false},
      {SQLITE_IOERR_FSYNC, "library.io", true},
      {SQLITE_CANTOPEN, "library.io", true},
      {SQLITE_PERM, "library.io", true},
      {SQLITE_CORRUPT, "library.corrupt", true},
      {SQLITE_NOTADB, "library.corrupt", true},
      {SQLITE_FULL, "library.disk_full", false},
      {SQLITE_BUSY, "library.internal", true},
      {SQLITE_CONSTRAINT_UNIQUE, "library.internal", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    LibraryError e = library_error_from_sqlite(c.rc, "the message");
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.detail, c.keeps_text ? "the message" : "");
  }
  EXPECT_EQ(library_error_from_sqlite(SQLITE_CORRUPT, "").detail, sqlite3_errstr(SQLITE_CORRUPT));
}

TEST(LibraryError, FromIoByErrno) {
  EXPECT_EQ(library_error_from_io(EROFS), LibraryError::read_only());
  EXPECT_EQ(library_error_from_io(ENOSPC), LibraryError::disk_full());
  LibraryError quota = library_error_from_io(EDQUOT);
  EXPECT_EQ(quota.code(), "library.io");
  EXPECT_EQ(quota.detail, std::string(std::strerror(EDQUOT)) + " (os error " + std::to_string(EDQUOT) + ")");
  EXPECT_EQ(library_error_from_io(std::make_error_code(std::errc::no_space_on_device)), LibraryError::disk_full());
}

}  // namespace
}  // namespace tarno::store

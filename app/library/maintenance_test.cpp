#include "library/maintenance.h"

#include <gtest/gtest.h>

#include "library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;

TEST(FileCheck, StepsRunOnlyOnTheLibraryTheCheckStartedOn) {
  struct Case {
    std::string name;
    bool embedding;
    bool switched;
    bool read_only;
    bool runs;
  };
  std::vector<Case> cases = {
      {"same writable library", false, false, false, true},
      {"metadata embedding holds the gate", true, false, false, false},
      {"library switched", false, true, false, false},
      {"read-only library", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto root = f.open_library("First");
    if (c.switched) f.open_library("Second");
    if (c.read_only) f.libs().library->read_only = ::tarno::library::ReadOnlyState::requested;
    if (c.embedding) {
      auto& gate = *f.app.states().get<ExclusiveJobGate>().gate;
      gate.kind = ExclusiveGateRecord::kEmbedMetadata;
      gate.count = 1;
    }
    bool ran = false;
    EXPECT_EQ(file_check_step(f.app, root, [&](::tarno::library::Library&) { ran = true; }), c.runs);
    EXPECT_EQ(ran, c.runs);
  }
}

TEST(FileCheck, MarksAGoneFileMissingAndSendsTheStatus) {
  Fixture f;
  f.open_library();
  f.sql("PRAGMA foreign_keys = OFF");
  f.sql(
      "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "VALUES ('f1', 1, 'epub', 'gone.epub', 'gone.epub', 'gone', 1, 0, '" + std::string(64, 'a') + "', 'x')");
  auto before = f.libs().last_file_check;
  library_file_check_run(f.app);
  EXPECT_EQ(f.sql_int("SELECT missing FROM files"), 1);
  EXPECT_FALSE(f.libs().file_check_running.load());
  EXPECT_GE(f.libs().last_file_check, before);
  EXPECT_FALSE(f.events("library-status").empty());
}

}  // namespace
}  // namespace tarno::app::library

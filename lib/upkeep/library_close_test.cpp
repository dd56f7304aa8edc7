#include "upkeep/library_close.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "edit/trash_clean.h"
#include "records/undo.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::opening;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;
using testing::write_text;

UndoEntry undo_entry_keeping_trash(const std::string& trash_name, std::uint64_t number) {
  UndoEntry entry;
  entry.number = number;
  entry.action = UndoAction::remove_format;
  entry.steps.push_back(undo_step::FileRemoved{1, 1, trash_name, nlohmann::json::object()});
  return entry;
}

std::uintmax_t wal_size(Library& library) {
  std::error_code ec;
  const auto size = fs::file_size(library.database_path().string() + "-wal", ec);
  return ec ? 0 : size;
}

// Closing a writable library drops its undo history and with it every file
// the trash folder kept for an undo; a failing archive write in the middle
// is reported and skips the checkpoint; a read-only library is left alone.
TEST(LibraryCloseSettle, ClearsHistoryAndTrash) {
  struct Case {
    const char* name;
    bool read_only;
    bool archive_fails;
    bool ok;
    bool cleared;       // history and trash files gone
    bool checkpointed;  // the log folded into the database
  };
  const Case cases[] = {
      {"writable", false, false, true, true, true},
      {"archive write fails", false, true, false, true, false},
      {"read-only", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    Library& library = fx.library();
    fx.add_book("Book");
    const fs::path trash = trash_folder(library.root);
    write_text(trash / "kept-1", "a removed format, still undoable");
    write_text(trash / "stale-2", "nothing refers to it");
    fs::create_directories(trash / "folder");
    library.undo().undo.push_back(undo_entry_keeping_trash("kept-1", 6));
    library.undo().redo.push_back(undo_entry_keeping_trash("kept-1", 7));
    library.undo().last_number = 7;
    if (c.archive_fails) {
      fs::create_directories(library.hidden_folder() / "metadata.json.gz" / "in-the-way");
      library.archive_needs_writing = true;
    }
    if (c.read_only) library_set_read_only(library, "testing");
    ASSERT_GT(wal_size(library), 0u);

    auto settled = library_close_settle(library);
    EXPECT_EQ(settled.has_value(), c.ok);
    EXPECT_EQ(library.undo().undo.empty(), c.cleared);
    EXPECT_EQ(library.undo().redo.empty(), c.cleared);
    EXPECT_EQ(library.undo().last_number, 7u);
    EXPECT_EQ(fs::exists(trash / "kept-1"), !c.cleared);
    EXPECT_EQ(fs::exists(trash / "stale-2"), !c.cleared);
    EXPECT_TRUE(fs::is_directory(trash / "folder"));
    EXPECT_EQ(wal_size(library) == 0, c.checkpointed);
    if (c.archive_fails) {
      EXPECT_TRUE(library.archive_needs_writing);
    }
  }
}

}  // namespace
}  // namespace tarno::upkeep

#include "edit/trash_clean.h"

#include <fstream>

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;

UndoEntry entry_keeping(std::optional<std::string> trash_name) {
  UndoEntry entry;
  entry.steps.emplace_back(undo_step::FileRemoved{1, 2, std::move(trash_name), nlohmann::json::object()});
  return entry;
}

TEST(CleanTrashFolder, KeepsOnlyWhatTheHistoryNames) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool sub_folder;
    std::vector<std::optional<std::string>> recorded;
    std::vector<std::string> left;  // files expected afterwards
    bool folder_left;
  };
  const std::vector<Case> cases = {
      {"empty history empties and removes the folder", {"7-aaaa", "8-bbbb"}, false, {}, {}, false},
      {"recorded name survives", {"7-aaaa", "8-bbbb"}, false, {"8-bbbb", std::nullopt}, {"8-bbbb"}, true},
      {"sub-folder stays and keeps the folder", {"7-aaaa"}, true, {}, {}, true},
      {"no trash folder at all", {}, false, {"1-x"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestFolder folder;
    const fs::path root = folder.path();
    const fs::path trash = trash_folder(root);
    for (const auto& name : c.files) {
      fs::create_directories(trash);
      std::ofstream(trash / name) << "book";
    }
    if (c.sub_folder) fs::create_directories(trash / "inner");
    UndoHistory history;
    for (const auto& name : c.recorded) history.undo.push_back(entry_keeping(name));
    // Entries on the redo list cannot bring a file back.
    history.redo.push_back(entry_keeping("7-aaaa"));

    clean_trash_folder(root, history);

    EXPECT_EQ(fs::exists(trash), c.folder_left);
    for (const auto& name : c.files) {
      const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(fs::exists(trash / name), kept) << name;
    }
    if (c.sub_folder) {
      EXPECT_TRUE(fs::is_directory(trash / "inner"));
    }
  }
}

}  // namespace
}  // namespace tarno::edit

#include "edit/trash_clean.h"

#include <string>
#include <system_error>
#include <unordered_set>

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

std::unordered_set<std::string> kept_trash_names(const UndoHistory& history) {
  std::unordered_set<std::string> names;
  for (const UndoEntry& entry : history.undo) {
    for (const UndoStep& step : entry.steps) {
      const auto* removed = std::get_if<undo_step::FileRemoved>(&step);
      if (removed && removed->trash_name) names.insert(*removed->trash_name);
    }
  }
  return names;
}

}  // namespace

std::filesystem::path trash_folder(const std::filesystem::path& root) { return root / ".tarnobooks" / "trash"; }

void clean_trash_folder(const std::filesystem::path& root, const UndoHistory& history) {
  const auto kept = kept_trash_names(history);
  const auto folder = trash_folder(root);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (kept.contains(path.filename().string())) continue;
    std::error_code type_ec;
    // A folder is never removed here: only files are kept for undo.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, type_ec))) continue;
    std::error_code remove_ec;
    std::filesystem::remove(path, remove_ec);
  }
  std::error_code remove_ec;
  std::filesystem::remove(folder, remove_ec);  // only succeeds when empty
}

}  // namespace tarno::edit

#include "edit/cover_sweep_library.h"

#include <optional>
#include <system_error>

#include "edit/cover_files.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;

void add_entry_keys(const UndoEntry& entry, std::unordered_set<std::string>& keys) {
  for (const BookStep& book : entry.books) {
    if (book.before.cover) keys.insert(*book.before.cover);
    if (book.after.cover) keys.insert(*book.after.cover);
  }
  for (const UndoStep& step : entry.steps) {
    const auto* deleted = std::get_if<undo_step::BookDeleted>(&step);
    if (!deleted || !deleted->record.is_object()) continue;
    const auto cover = deleted->record.find("cover");
    if (cover != deleted->record.end() && cover->is_string()) keys.insert(cover->get<std::string>());
  }
}

std::optional<std::unordered_set<std::string>> book_cover_keys(sql::Database& db) {
  auto st = db.prepare("SELECT DISTINCT cover FROM books WHERE cover IS NOT NULL");
  if (!st) return std::nullopt;
  std::unordered_set<std::string> keys;
  for (;;) {
    auto row = st->step();
    if (!row) return std::nullopt;
    if (!*row) return keys;
    keys.insert(st->column_text(0));
  }
}

// The key a cover file is named by: the name up to its first full stop.
std::string_view name_key(std::string_view name) { return name.substr(0, name.find('.')); }

void sweep_shard(const fs::path& shard, const std::unordered_set<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(shard, ec);
  if (ec) return;  // a plain file, a broken link or an unreadable folder
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::string_view key = name_key(name);
    if (!is_cover_key(key) || keep.contains(std::string(key))) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
  std::error_code remove_ec;
  fs::remove(shard, remove_ec);  // only succeeds when empty
}

}  // namespace

std::unordered_set<std::string> undo_history_cover_keys(const UndoHistory& history) {
  std::unordered_set<std::string> keys;
  for (const UndoEntry& entry : history.undo) add_entry_keys(entry, keys);
  for (const UndoEntry& entry : history.redo) add_entry_keys(entry, keys);
  return keys;
}

void covers_sweep(Library& library, const UndoHistory& history) {
  auto keep = book_cover_keys(library.writer());
  if (!keep) return;
  keep->merge(undo_history_cover_keys(history));
  std::error_code ec;
  fs::directory_iterator it(covers_folder(library.root), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    sweep_shard(it->path(), *keep);
  }
}

}  // namespace tarno::edit

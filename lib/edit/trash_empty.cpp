#include "edit/trash_empty.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "edit/cover_sweep_library.h"
#include "store/library_settings.h"
#include "store/trash_files.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

struct TrashedFileRow {
  std::int64_t book_id = 0;
  std::string path;
  std::int64_t size = 0;
};

struct TrashListing {
  std::vector<TrashedFileRow> files;  // by book id, then file id
  std::vector<std::int64_t> books;    // ascending
};

Result<TrashListing> trash_list(sql::Database& db, bool with_kind, std::string_view kind) {
  const std::string kind_filter = with_kind ? " AND b.kind = ?1" : "";
  auto files = db.prepare("SELECT f.book_id, f.path, f.size FROM files f JOIN books b ON b.id = f.book_id "
                          "WHERE b.trashed_at IS NOT NULL" + kind_filter + " ORDER BY f.book_id, f.id");
  if (!files) return fail(sql_error(db, files.error()));
  if (with_kind) files->bind(1, kind);
  TrashListing listing;
  for (;;) {
    auto row = files->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    listing.files.push_back({files->column_int(0), files->column_text(1), files->column_int(2)});
  }
  auto books = db.prepare("SELECT b.id FROM books b WHERE b.trashed_at IS NOT NULL" + kind_filter + " ORDER BY b.id");
  if (!books) return fail(sql_error(db, books.error()));
  if (with_kind) books->bind(1, kind);
  for (;;) {
    auto row = books->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    listing.books.push_back(books->column_int(0));
  }
  return listing;
}

// Removes the files; returns the ids of books that must stay in the trash.
std::set<std::int64_t> files_remove(const std::filesystem::path& root, const std::vector<TrashedFileRow>& files,
                                    TrashEmptied& counts) {
  std::set<std::int64_t> kept;
  for (const TrashedFileRow& file : files) {
    if (kept.contains(file.book_id)) continue;
    auto removed = library_file_remove(root, file.path);
    if (!removed) {
      kept.insert(file.book_id);
      continue;
    }
    if (*removed) {
      ++counts.files;
      counts.bytes += file.size;
    }
    library_folders_prune(root, file.path);
  }
  return kept;
}

Result<void> books_delete(sql::Database& db, const std::vector<std::int64_t>& ids) {
  return run_in_transaction(db, [&]() -> Result<void> {
    auto st = db.prepare("DELETE FROM books WHERE id = ?1");
    if (!st) return fail(sql_error(db, st.error()));
    for (std::int64_t id : ids) {
      st->bind(1, id);
      if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
      st->reset();
    }
    return {};
  });
}

}  // namespace

void library_folders_prune(const std::filesystem::path& root, std::string_view relative) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    parts.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  parts.pop_back();  // the file itself
  while (!parts.empty()) {
    std::filesystem::path folder = root;
    for (const auto& part : parts) folder /= part;
    if (parts.back().empty() || parts.back() == "." || parts.back() == "..") return;
    std::error_code ec;
    if (!std::filesystem::remove(folder, ec) || ec) return;
    parts.pop_back();
  }
}

Result<TrashEmptied> trash_empty(Library& library, const UndoHistory& history, std::string_view kind) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (kind != "book" && kind != "comic") return fail(LibraryError::invalid("unknown kind"));
  sql::Database& db = library.writer();
  auto with_kind = column_exists(db, "books", "kind");
  if (!with_kind) return fail(with_kind.error());
  TrashEmptied result;
  // Before the book kind existed every book was a book, and none a comic.
  if (!*with_kind && kind == "comic") return result;

  auto listing = trash_list(db, *with_kind, kind);
  if (!listing) return fail(listing.error());
  const auto kept = files_remove(library.root, listing->files, result);
  for (std::int64_t id : listing->books) {
    if (!kept.contains(id)) result.removed_ids.push_back(id);
  }
  if (auto r = books_delete(db, result.removed_ids); !r) return fail(r.error());
  result.books = static_cast<std::int64_t>(result.removed_ids.size());
  result.kept = static_cast<std::int64_t>(listing->books.size()) - result.books;
  if (result.books > 0) library.archive_needs_writing = true;
  covers_sweep(library, history);
  return result;
}

}  // namespace tarno::edit

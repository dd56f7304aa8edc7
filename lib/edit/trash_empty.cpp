#include "edit/trash_empty.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <cstdio>
#include <system_error>

#include "edit/cover_sweep_library.h"
#include "store/library_settings.h"
#include "store/fsutil.h"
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
  auto files = db.prepare(
      "SELECT f.book_id, f.path, f.size FROM files f JOIN books b ON b.id = f.book_id "
      "WHERE b.trashed_at IS NOT NULL" +
      kind_filter + " ORDER BY f.book_id, f.id");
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

struct StagedFile {
  std::filesystem::path from;  // its place in the library
  std::filesystem::path staged;
  std::string relative;
  std::int64_t size = 0;
};

// The folder that holds the files of one emptying between the move and the
// delete; its name is fresh so that a left-over from a crash is never reused.
std::filesystem::path staging_folder(const std::filesystem::path& root) {
  return root / ".tarnobooks" / ("trash-emptying-" + random_hex(8));
}

// Moves each present file into `staging`; returns the ids of books that must
// stay in the trash (a file that failed the path check or could not be moved:
// its book's staged files go back at once).
std::set<std::int64_t> files_stage(const std::filesystem::path& root, const std::filesystem::path& staging,
                                   const std::vector<TrashedFileRow>& files, std::vector<StagedFile>& staged) {
  std::set<std::int64_t> kept;
  std::vector<std::pair<std::int64_t, std::size_t>> owner;  // book id, index in staged
  for (const TrashedFileRow& file : files) {
    if (kept.contains(file.book_id)) continue;
    auto located = library_file_path_check(root, file.path);
    std::error_code ec;
    if (located && *located) {
      if (staged.empty()) std::filesystem::create_directories(staging, ec);
      const auto target = staging / std::to_string(staged.size());
      if (!ec) std::filesystem::rename(**located, target, ec);
      if (!ec) {
        staged.push_back({**located, target, file.path, file.size});
        owner.emplace_back(file.book_id, staged.size() - 1);
        continue;
      }
    }
    if (located && !*located) continue;  // already gone: nothing to move
    kept.insert(file.book_id);
  }
  // Files of kept books return to their places; the others stay staged.
  std::vector<StagedFile> remaining;
  for (const auto& [book, index] : owner) {
    StagedFile& file = staged[index];
    if (kept.contains(book)) {
      std::error_code ignored;
      std::filesystem::rename(file.staged, file.from, ignored);
    } else {
      remaining.push_back(std::move(file));
    }
  }
  staged = std::move(remaining);
  return kept;
}

void files_unstage(const std::vector<StagedFile>& staged) {
  for (const StagedFile& file : staged) {
    std::error_code ec;
    std::filesystem::create_directories(file.from.parent_path(), ec);
    std::filesystem::rename(file.staged, file.from, ec);
    if (ec) std::fprintf(stderr, "trash: could not put back %s: %s\n", file.from.c_str(), ec.message().c_str());
  }
}

void files_delete(const std::filesystem::path& root, const std::vector<StagedFile>& staged, TrashEmptied& counts) {
  for (const StagedFile& file : staged) {
    std::error_code ec;
    if (std::filesystem::remove(file.staged, ec) && !ec) {
      ++counts.files;
      counts.bytes += file.size;
    }
    library_folders_prune(root, file.relative);
  }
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
  const auto staging = staging_folder(library.root);
  std::vector<StagedFile> staged;
  const auto kept = files_stage(library.root, staging, listing->files, staged);
  for (std::int64_t id : listing->books) {
    if (!kept.contains(id)) result.removed_ids.push_back(id);
  }
  if (auto r = books_delete(db, result.removed_ids); !r) {
    files_unstage(staged);
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return fail(r.error());
  }
  files_delete(library.root, staged, result);
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  result.books = static_cast<std::int64_t>(result.removed_ids.size());
  result.kept = static_cast<std::int64_t>(listing->books.size()) - result.books;
  if (result.books > 0) library.archive_needs_writing = true;
  covers_sweep(library, history);
  return result;
}

Result<TrashSize> trash_size(Library& library, std::string_view kind) {
  if (kind != "book" && kind != "comic") return fail(LibraryError::invalid("unknown kind"));
  sql::Database& db = library.writer();
  auto with_kind = column_exists(db, "books", "kind");
  if (!with_kind) return fail(with_kind.error());
  if (!*with_kind && kind == "comic") return TrashSize{};
  const std::string kind_filter = *with_kind ? " AND kind = ?1" : "";
  const std::string b_kind_filter = *with_kind ? " AND b.kind = ?1" : "";
  auto st = db.prepare("SELECT (SELECT count(*) FROM books WHERE trashed_at IS NOT NULL" + kind_filter +
                       "),\n(SELECT coalesce(sum(f.size), 0) FROM files f JOIN books b ON b.id = f.book_id\n"
                       "WHERE b.trashed_at IS NOT NULL" +
                       b_kind_filter + ")");
  if (!st) return fail(sql_error(db, st.error()));
  if (*with_kind) st->bind(1, kind);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return TrashSize{st->column_int(0), st->column_int(1)};
}

}  // namespace tarno::edit

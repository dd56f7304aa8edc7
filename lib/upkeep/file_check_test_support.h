// Test support for the file check and relinking: a library on a temporary
// folder with a version-26 database in memory, and helpers that add book
// files on disk and as rows. Header-only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "store/fsutil.h"
#include "store/library.h"
#include "schema/schema.h"
#include "schema/schema_test_functions.h"
#include "store/test_folder.h"

// One testing namespace for the helpers of every library of the core.
namespace tarno::testing {

using schema::create_library_schema;
using store::Library;
using store::sha256_file;

inline std::unique_ptr<Library> library_on(const std::filesystem::path& root) {
  auto db = sql::Database::open(":memory:");
  register_key_functions(db->get());
  (void)db->exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON;");
  (void)create_library_schema(*db);
  return std::make_unique<Library>(root, "test", std::move(*db));
}

inline void set_mtime_ms(const std::filesystem::path& path, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = ms / 1000;
  times[0].tv_nsec = (ms % 1000) * 1'000'000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writes `content` at root/relative with the given time, and a book and file
// row recording it as it is now. Returns the file id.
inline std::int64_t add_book_file(Library& library, const std::string& relative, const std::string& content,
                                  std::int64_t mtime_ms = 1'600'000'000'000) {
  write_text(library.root / relative, content);
  set_mtime_ms(library.root / relative, mtime_ms);
  const std::string sha = sha256_file(library.root / relative)->sha256;
  sql::Database& db = library.writer();
  auto book = db.prepare("INSERT INTO books(uid, title, added_at, modified_at) VALUES (?, 'T', 't', 't')");
  book->bind(1, "book-" + relative);
  (void)book->run();
  const std::int64_t book_id = db.last_insert_rowid();
  auto file = db.prepare(
      "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "VALUES (?, ?, 'epub', ?, lower(?), 's', ?, ?, ?, 't')");
  file->bind(1, "file-" + relative).bind(2, book_id).bind(3, relative).bind(4, relative);
  file->bind(5, static_cast<std::int64_t>(content.size())).bind(6, mtime_ms).bind(7, sha);
  (void)file->run();
  return db.last_insert_rowid();
}

// "missing,changed_size,changed_mtime_ms,size,mtime_ms" of a row, NULL as "-".
inline std::string file_state(Library& library, std::int64_t id) {
  auto query = library.writer().prepare(
      "SELECT missing, coalesce(changed_size, '-'), coalesce(changed_mtime_ms, '-'), size, mtime_ms, path "
      "FROM files WHERE id = ?");
  query->bind(1, id);
  if (!*query->step()) return "no row";
  std::string out;
  for (int i = 0; i < 6; ++i) out += (i ? "," : "") + query->column_text(i);
  return out;
}

}  // namespace tarno::testing

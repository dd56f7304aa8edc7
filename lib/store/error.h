// The one error type of the library store and of the code built on it.
// Each error has a stable dotted code ("library.locked"), some carry data
// (the lock holder, two schema versions, a detail text), and each renders to
// one line of display text. Lower-level failures enter through
// library_error_from_sqlite / library_error_from_io.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <sqlite3.h>
#include <tl/expected.hpp>

#include "base/error.h"

namespace tarno::store {

// Variant number order matters only for readers of the code; it is never stored.
enum class LibraryErrorKind : std::uint8_t {
  not_found,
  not_a_library,
  not_empty,
  locked,
  read_only,
  newer_version,
  corrupt,
  foreign,
  disk_full,
  io,
  backup_not_found,
  book_not_found,
  invalid,
  busy,
  cover,
  convert,
  export_problem,
  internal,
};

enum class CoverProblem : std::uint8_t { too_big, unsupported, damaged, too_many_pixels };

enum class ExportProblem : std::uint8_t {
  inside_library,
  not_a_folder,
  folder_gone,
  path_too_long,
  missing,
  disk_full,
  too_large,
  denied,
  write_failed,
  library_changed,
};

struct ConvertProblem {
  enum class Kind : std::uint8_t { no_source, protected_, missing, changed, other };
  Kind kind = Kind::other;
  std::string code;  // only for Kind::other: the converter's own dotted code

  bool operator==(const ConvertProblem&) const = default;
};

// Who holds a library lock, as its lock file records it.
struct LockHolder {
  std::string computer;
  std::uint32_t pid = 0;
  bool same_computer = false;
  bool os_lock_held = false;

  bool operator==(const LockHolder&) const = default;
};

// A tagged union: `kind` selects which of the data fields are meaningful.
//   locked           -> holder
//   newer_version    -> schema, known
//   corrupt, io, invalid, internal -> detail
//   cover / convert / export_problem -> cover / convert / export_
// Build values through the named constructors below so that the kind and
// its data always agree.
struct LibraryError {
  LibraryErrorKind kind = LibraryErrorKind::internal;
  std::string detail;
  LockHolder holder;
  std::int64_t schema = 0;
  std::int64_t known = 0;
  CoverProblem cover = CoverProblem::too_big;
  ConvertProblem convert;
  ExportProblem export_ = ExportProblem::write_failed;

  bool operator==(const LibraryError&) const = default;

  static LibraryError of(LibraryErrorKind kind);  // REQUIRES: a kind without data
  static LibraryError not_found() { return of(LibraryErrorKind::not_found); }
  static LibraryError not_a_library() { return of(LibraryErrorKind::not_a_library); }
  static LibraryError not_empty() { return of(LibraryErrorKind::not_empty); }
  static LibraryError locked(LockHolder holder);
  static LibraryError read_only() { return of(LibraryErrorKind::read_only); }
  static LibraryError newer_version(std::int64_t schema, std::int64_t known);
  static LibraryError corrupt(std::string detail) { return with_detail(LibraryErrorKind::corrupt, std::move(detail)); }
  static LibraryError foreign() { return of(LibraryErrorKind::foreign); }
  static LibraryError disk_full() { return of(LibraryErrorKind::disk_full); }
  static LibraryError io(std::string detail) { return with_detail(LibraryErrorKind::io, std::move(detail)); }
  static LibraryError backup_not_found() { return of(LibraryErrorKind::backup_not_found); }
  static LibraryError book_not_found() { return of(LibraryErrorKind::book_not_found); }
  static LibraryError invalid(std::string detail) { return with_detail(LibraryErrorKind::invalid, std::move(detail)); }
  static LibraryError busy() { return of(LibraryErrorKind::busy); }
  static LibraryError cover_problem(CoverProblem problem);
  static LibraryError convert_problem(ConvertProblem problem);
  static LibraryError export_failure(ExportProblem problem);
  static LibraryError internal(std::string detail) {
    return with_detail(LibraryErrorKind::internal, std::move(detail));
  }

  // The stable dotted code ("library.locked", "export.disk_full", "azw3.too_large").
  [[nodiscard]] std::string code() const;
  // One line of display text (see format_library_error).
  [[nodiscard]] std::string display() const;

 private:
  static LibraryError with_detail(LibraryErrorKind kind, std::string detail);
};

template <class T>
using Result = tl::expected<T, LibraryError>;

// Shorthand for `return fail(LibraryError::busy())` inside a Result function.
[[nodiscard]] inline tl::unexpected<LibraryError> fail(LibraryError error) {
  return tl::unexpected<LibraryError>(std::move(error));
}

// The display text: the code, then for locked ": held by C (pid N)", for
// newer_version ": schema S, this app knows K", for corrupt/io/invalid/internal
// ": detail"; nothing more for the other kinds.
[[nodiscard]] std::string format_library_error(const LibraryError& error);

// Classifies an SQLite failure by its primary result code (low 8 bits):
// PERM/IOERR/CANTOPEN -> io, READONLY -> read_only, CORRUPT/NOTADB -> corrupt,
// FULL -> disk_full, anything else -> internal. `message` is SQLite's text;
// when empty, the description of the result code is used. Never fails.
[[nodiscard]] LibraryError library_error_from_sqlite(int result_code, std::string_view message);
// The last failure on `db` (its extended result code and message).
[[nodiscard]] LibraryError library_error_from_sqlite(::sqlite3* db);
// A failure reported by the lib/sql wrappers on `db`: classified by the
// connection's current result code when it still names an error, else internal
// with the wrapper's text (no row where one was required, and the like).
[[nodiscard]] LibraryError library_error_from_sql(::sqlite3* db, const base::Error& error);

// Classifies an operating-system error: EROFS -> read_only, ENOSPC ->
// disk_full, anything else -> io with "<system text> (os error N)".
[[nodiscard]] LibraryError library_error_from_io(int errno_value);
[[nodiscard]] LibraryError library_error_from_io(const std::error_code& error);

}  // namespace tarno::store

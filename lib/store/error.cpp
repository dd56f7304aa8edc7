#include "store/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tarno::store {
namespace {

// Code texts, indexed by the enums' values.
constexpr std::string_view kKindCodes[] = {
    "library.not_found",
    "library.not_a_library",
    "library.not_empty",
    "library.locked",
    "library.read_only",
    "library.newer_version",
    "library.corrupt",
    "library.foreign",
    "library.disk_full",
    "library.io",
    "library.backup_not_found",
    "library.book_not_found",
    "library.invalid",
    "library.busy",
    "",
    "",
    "",
    "library.internal",
};
constexpr std::string_view kCoverCodes[] = {"library.cover_too_big", "library.cover_unsupported",
                                            "library.cover_damaged", "library.cover_too_many_pixels"};
constexpr std::string_view kConvertCodes[] = {"library.convert_no_source", "library.convert_protected",
                                              "library.convert_missing", "library.convert_changed"};
constexpr std::string_view kExportCodes[] = {
    "export.inside_library", "export.not_a_folder",    "export.folder_gone", "export.path_too_long",
    "export.missing",        "export.disk_full",       "export.too_large",   "export.denied",
    "export.write_failed",   "export.library_changed",
};

}  // namespace

LibraryError LibraryError::of(LibraryErrorKind kind) {
  LibraryError e;
  e.kind = kind;
  return e;
}

LibraryError LibraryError::with_detail(LibraryErrorKind kind, std::string detail) {
  LibraryError e = of(kind);
  e.detail = std::move(detail);
  return e;
}

LibraryError LibraryError::locked(LockHolder holder) {
  LibraryError e = of(LibraryErrorKind::locked);
  e.holder = std::move(holder);
  return e;
}

LibraryError LibraryError::newer_version(std::int64_t schema, std::int64_t known) {
  LibraryError e = of(LibraryErrorKind::newer_version);
  e.schema = schema;
  e.known = known;
  return e;
}

LibraryError LibraryError::cover_problem(CoverProblem problem) {
  LibraryError e = of(LibraryErrorKind::cover);
  e.cover = problem;
  return e;
}

LibraryError LibraryError::convert_problem(ConvertProblem problem) {
  LibraryError e = of(LibraryErrorKind::convert);
  e.convert = std::move(problem);
  return e;
}

LibraryError LibraryError::export_failure(ExportProblem problem) {
  LibraryError e = of(LibraryErrorKind::export_problem);
  e.export_ = problem;
  return e;
}

std::string LibraryError::code() const {
  switch (kind) {
    case LibraryErrorKind::cover:
      return std::string(kCoverCodes[static_cast<int>(cover)]);
    case LibraryErrorKind::convert:
      if (convert.kind == ConvertProblem::Kind::other) return convert.code;
      return std::string(kConvertCodes[static_cast<int>(convert.kind)]);
    case LibraryErrorKind::export_problem:
      return std::string(kExportCodes[static_cast<int>(export_)]);
    default:
      return std::string(kKindCodes[static_cast<int>(kind)]);
  }
}

std::string LibraryError::display() const { return format_library_error(*this); }

std::string format_library_error(const LibraryError& error) {
  std::string text = error.code();
  switch (error.kind) {
    case LibraryErrorKind::locked:
      return fmt::format("{}: held by {} (pid {})", text, error.holder.computer, error.holder.pid);
    case LibraryErrorKind::newer_version:
      return fmt::format("{}: schema {}, this app knows {}", text, error.schema, error.known);
    case LibraryErrorKind::corrupt:
    case LibraryErrorKind::io:
    case LibraryErrorKind::invalid:
    case LibraryErrorKind::internal:
      return fmt::format("{}: {}", text, error.detail);
    default:
      return text;
  }
}

LibraryError library_error_from_sqlite(int result_code, std::string_view message) {
  std::string text = message.empty() ? std::string(sqlite3_errstr(result_code)) : std::string(message);
  switch (result_code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return LibraryError::io(std::move(text));
    case SQLITE_READONLY:
      return LibraryError::read_only();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return LibraryError::corrupt(std::move(text));
    case SQLITE_FULL:
      return LibraryError::disk_full();
    default:
      return LibraryError::internal(std::move(text));
  }
}

LibraryError library_error_from_sqlite(::sqlite3* db) {
  if (db == nullptr) return LibraryError::internal("no database connection");
  return library_error_from_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

LibraryError library_error_from_sql(::sqlite3* db, const base::Error& error) {
  int rc = db ? sqlite3_extended_errcode(db) : SQLITE_OK;
  bool names_error = rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE;
  if (names_error) return library_error_from_sqlite(rc, error.message);
  return LibraryError::internal(error.message.empty() ? error.code : error.message);
}

LibraryError library_error_from_io(int errno_value) {
  if (errno_value == EROFS) return LibraryError::read_only();
  if (errno_value == ENOSPC) return LibraryError::disk_full();
  return LibraryError::io(fmt::format("{} (os error {})", std::strerror(errno_value), errno_value));
}

LibraryError library_error_from_io(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return library_error_from_io(error.value());
  }
  return LibraryError::io(error.message());
}

}  // namespace tarno::store

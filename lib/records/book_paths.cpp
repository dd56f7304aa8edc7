#include "records/book_paths.h"

#include <cerrno>

#include <sys/stat.h>

#include <unicode/utf8.h>

#include "base/ascii.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "textkey/unicode_text.h"

namespace tarno::records {
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using base::ascii_lower;

Result<bool> exists_row(sql::Database& db, std::string_view query, std::string_view key, std::int64_t other) {
  auto st = prepare_cached(db, query);
  if (!st) return fail(st.error());
  st->bind(1, key).bind(2, other);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row && st->column_int(0) != 0;
}

// True when something other than `own` (the file being placed, when it
// exists) is at `path` (links not followed), or the look-up itself fails:
// only a clear "no such file" counts as free. On a case-insensitive volume a
// name differing only in case finds `own` itself, which leaves it free.
bool taken_on_disk(const std::filesystem::path& path, const std::optional<std::filesystem::path>& own) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  struct stat mine {};
  if (!own || ::lstat(own->c_str(), &mine) != 0) return true;
  return st.st_dev != mine.st_dev || st.st_ino != mine.st_ino;
}

// Tells the connection's rule apart from "never set" by address.
constexpr bool kFold = true;
constexpr bool kExact = false;
constexpr const char* kFoldData = "tarno.path_keys_fold";

// The first `max_chars` characters of `s` that fit in `max_bytes`.
std::string cut(std::string_view s, std::size_t max_chars, std::size_t max_bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  std::size_t chars = 0;
  while (i < n && chars < max_chars) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (static_cast<std::size_t>(next) > max_bytes) break;
    i = next;
    ++chars;
  }
  std::string out(s.substr(0, static_cast<std::size_t>(i)));
  while (!out.empty() && (out.back() == ' ' || out.back() == '.' || out.back() == '\t')) out.pop_back();
  return out;
}

}  // namespace

std::string path_key_of(std::string_view text, bool fold) {
  std::u16string nfc = textkey::detail::to_nfc_utf16(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < nfc.size();) {
    UChar32 c;
    U16_NEXT(nfc.data(), i, nfc.size(), c);
    if (fold) {
      textkey::detail::lower_full(c, [&](UChar32 lower) { textkey::detail::append_utf8(out, lower); });
    } else {
      textkey::detail::append_utf8(out, c);
    }
  }
  return out;
}

void path_keys_fold_set(sql::Database& db, bool fold) {
  (void)sqlite3_set_clientdata(db.get(), kFoldData, const_cast<bool*>(fold ? &kFold : &kExact), nullptr);
}

bool path_keys_fold(sql::Database& db) {
  const void* data = sqlite3_get_clientdata(db.get(), kFoldData);
  return data != &kExact;
}

Result<PathKeys> file_row_keys(sql::Database& db, std::string_view relative_path, std::int64_t file_id,
                               bool keep_colliding) {
  const bool fold = path_keys_fold(db);
  PathKeys keys = file_path_keys(relative_path, fold);
  if (fold && !keep_colliding) return keys;
  auto st = prepare_cached(db, "SELECT path FROM files WHERE path_key = ?1 AND id != ?2");
  if (!st) return fail(st.error());
  st->bind(1, keys.path_key).bind(2, file_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (*row && st->column_text(0) != relative_path) keys.path_key = "/" + std::string(relative_path);
  return keys;
}

Result<void> path_keys_rekey(sql::Database& db, bool fold) {
  // Every key moves aside first, so that no row meets another's old key.
  if (auto r = exec_sql(db, "UPDATE files SET path_key = char(1) || id"); !r) return r;
  path_keys_fold_set(db, fold);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    auto st = db.prepare("SELECT id, path FROM files ORDER BY id");
    if (!st) return fail(sql_error(db, st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(sql_error(db, row.error()));
      if (!*row) break;
      rows.emplace_back(st->column_int(0), st->column_text(1));
    }
  }
  for (const auto& [id, path] : rows) {
    auto keys = file_row_keys(db, path, id, true);
    if (!keys) return fail(keys.error());
    auto up = prepare_cached(db, "UPDATE files SET path_key = ?2, stem_key = ?3 WHERE id = ?1");
    if (!up) return fail(up.error());
    up->bind(1, id).bind(2, keys->path_key).bind(3, keys->stem_key);
    if (auto done = up->run(); !done) return fail(sql_error(db, done.error()));
  }
  return {};
}

std::optional<std::string> file_format_extension(std::string_view file_name) {
  const std::string lower = ascii_lower(file_name);
  if (lower.size() > 8 && lower.ends_with(".fb2.zip")) return "fb2.zip";
  if (lower.size() > 11 && lower.ends_with(".kepub.epub")) return "kepub";
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == lower.size()) return std::nullopt;
  return lower.substr(dot + 1);
}

std::string strip_book_extension(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.size() > 10 && lower.ends_with(".kepub.epub")) return std::string(name.substr(0, name.size() - 11));
  auto ext = file_format_extension(name);
  if (!ext) return std::string(name);
  return std::string(name.substr(0, name.size() - ext->size() - 1));
}

PathKeys file_path_keys(std::string_view path, bool fold) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return {path_key_of(path, fold), path_key_of(std::string(folder) + strip_book_extension(name), fold)};
}

std::string normalize_format(std::string_view format) {
  while (!format.empty() && format.front() == '.') format.remove_prefix(1);
  while (!format.empty() && format.back() == '.') format.remove_suffix(1);
  std::string out;
  for (char c : format) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') {
      out.push_back(c);
    }
  }
  return out.empty() || out.size() > 16 ? "bin" : out;
}

Result<std::string> choose_file_path(sql::Database& db, const std::filesystem::path& root, std::int64_t book_id,
                                     const std::optional<PlacedFile>& file, const std::vector<std::string>& folders,
                                     std::string_view stem, std::string_view extension) {
  std::string folder_prefix;
  for (const std::string& f : folders) folder_prefix += f + "/";
  const std::string ext = extension == "kepub" ? "kepub.epub" : std::string(extension);
  const bool fold = path_keys_fold(db);
  std::optional<std::filesystem::path> own;
  if (file && file->id >= 0) {
    auto current = resolve_library_path(root, file->current_path);
    if (current) own = *current;
  }
  for (int i = 1; i <= 10000; ++i) {
    std::string name(stem);
    if (i > 1) {
      const std::string suffix = " (" + std::to_string(i) + ")";
      name = cut(stem, 80 - suffix.size(), 200 - suffix.size()) + suffix;
    }
    const std::string stem_path = folder_prefix + name;
    const std::string path = stem_path + "." + ext;
    if (file && file->id >= 0 && file->current_path == path) return path;
    auto stem_taken = exists_row(db, "SELECT EXISTS(SELECT 1 FROM files WHERE stem_key = ?1 AND book_id != ?2)",
                                 path_key_of(stem_path, fold), book_id);
    if (!stem_taken) return fail(stem_taken.error());
    if (*stem_taken) continue;
    auto path_taken = exists_row(db, "SELECT EXISTS(SELECT 1 FROM files WHERE path_key = ?1 AND id != ?2)",
                                 path_key_of(path, fold), file ? file->id : -1);
    if (!path_taken) return fail(path_taken.error());
    if (*path_taken) continue;
    auto absolute = resolve_library_path(root, path);
    if (!absolute) return fail(absolute.error());
    if (taken_on_disk(*absolute, own)) continue;
    return path;
  }
  return fail(LibraryError::invalid("no free name"));
}

}  // namespace tarno::records

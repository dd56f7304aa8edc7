#include "records/book_paths.h"

#include <cerrno>

#include <sys/stat.h>

#include <unicode/utf8.h>

#include "base/ascii.h"
#include "store/library_settings.h"
#include "textkey/unicode_text.h"

namespace tarno::records {
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using base::ascii_lower;

Result<bool> exists_row(sql::Database& db, std::string_view query, std::string_view key, std::int64_t other) {
  auto st = db.prepare(query);
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, key).bind(2, other);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row && st->column_int(0) != 0;
}

// True when something is at `path` (links not followed) or the look-up
// itself fails: only a clear "no such file" counts as free.
bool taken_on_disk(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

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

std::string path_key_of(std::string_view text) {
  std::u16string nfc = textkey::detail::to_nfc_utf16(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < nfc.size();) {
    UChar32 c;
    U16_NEXT(nfc.data(), i, nfc.size(), c);
    textkey::detail::lower_full(c, [&](UChar32 lower) { textkey::detail::append_utf8(out, lower); });
  }
  return out;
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

PathKeys file_path_keys(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return {path_key_of(path), path_key_of(std::string(folder) + strip_book_extension(name))};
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
  for (int i = 1; i <= 10000; ++i) {
    std::string name(stem);
    if (i > 1) {
      const std::string suffix = " (" + std::to_string(i) + ")";
      name = cut(stem, 80 - suffix.size(), 200 - suffix.size()) + suffix;
    }
    const std::string stem_path = folder_prefix + name;
    const std::string path = stem_path + "." + ext;
    // On a case-sensitive volume only the exact same name is "already there".
    if (file && file->id >= 0 && file->current_path == path) return path;
    auto stem_taken = exists_row(db, "SELECT EXISTS(SELECT 1 FROM files WHERE stem_key = ?1 AND book_id != ?2)",
                                 path_key_of(stem_path), book_id);
    if (!stem_taken) return fail(stem_taken.error());
    if (*stem_taken) continue;
    auto path_taken = exists_row(db, "SELECT EXISTS(SELECT 1 FROM files WHERE path_key = ?1 AND id != ?2)",
                                 path_key_of(path), file ? file->id : -1);
    if (!path_taken) return fail(path_taken.error());
    if (*path_taken) continue;
    auto absolute = resolve_library_path(root, path);
    if (!absolute) return fail(absolute.error());
    if (taken_on_disk(*absolute)) continue;
    return path;
  }
  return fail(LibraryError::invalid("no free name"));
}

}  // namespace tarno::records

#include "store/library_files.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "store/library_settings.h"

namespace tarno::store {
namespace {

namespace fs = std::filesystem;

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_separator_word(std::string_view word) {
  return word == "-" || word == "\u00B7" || word == "\u2013" || word == "\u2014";
}

// Splits at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = -1;
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      words.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) words.push_back(text.substr(static_cast<size_t>(start)));
  return words;
}

bool strippable(UChar32 c) {
  return u_isUWhiteSpace(c) || c == '-' || c == 0x2013 || c == 0x2014 || c == 0x00B7 || c == '_' || c == ',' ||
         c == '.';
}

std::string strip_ends(std::string_view text) {
  int32_t begin = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, length, c);
    if (c < 0 || !strippable(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(text.data(), 0, previous, c);
    if (c < 0 || !strippable(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace

bool junk_file_name(std::string_view name) {
  return name == ".DS_Store" || (name.size() >= 2 && name.substr(0, 2) == "._") || name == ".localized" ||
         equals_ascii_nocase(name, "Thumbs.db") || equals_ascii_nocase(name, "desktop.ini");
}

bool walk_skips_name(std::string_view name) {
  return (!name.empty() && name.front() == '.') || (name.size() >= 2 && name.substr(0, 2) == "~$") ||
         junk_file_name(name) || equals_ascii_nocase(name, "System Volume Information") ||
         equals_ascii_nocase(name, "$RECYCLE.BIN");
}

std::vector<std::string> handed_list_lines(const std::map<std::string, HandedFile>& handed) {
  std::vector<std::string> lines;
  lines.reserve(handed.size());
  for (const auto& [path, file] : handed) {
    if (path.find_first_of("\t\n\r") != std::string::npos) continue;
    lines.push_back(fmt::format("{}\t{}\t{}\n", file.size, file.mtime_ms, path));
  }
  return lines;
}

fs::path comparable_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  std::vector<fs::path> stripped;
  fs::path ancestor = path;
  while (ancestor.has_relative_path()) {
    const fs::path name = ancestor.filename();
    if (name.empty() || name == "." || name == "..") return path;
    stripped.push_back(name);
    ancestor = ancestor.parent_path();
    canonical = fs::canonical(ancestor, ec);
    if (!ec) {
      for (auto it = stripped.rbegin(); it != stripped.rend(); ++it) canonical /= *it;
      return canonical;
    }
  }
  return path;
}

bool path_lies_within(const fs::path& a, const fs::path& b) {
  const fs::path left = comparable_path(a);
  const fs::path right = comparable_path(b);
  auto l = left.begin();
  auto r = right.begin();
  for (; l != left.end() && r != right.end(); ++l, ++r) {
    if (l->empty() || r->empty()) break;  // a trailing separator ends the names
    if (*l != *r) return false;
  }
  return true;
}

Result<std::int64_t> file_book_id_read(sql::Database& db, std::int64_t file_id) {
  auto query = db.prepare("SELECT book_id FROM files WHERE id = ?");
  if (!query) return fail(sql_error(db, query.error()));
  query->bind(1, file_id);
  auto row = query->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::book_not_found());
  return query->column_int(0);
}

std::string tidy_expanded_name(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view word : words_of(text)) {
    if (word == "()" || word == "[]") continue;
    if (!kept.empty() && ((word == ")" && kept.back() == "(") || (word == "]" && kept.back() == "["))) {
      kept.pop_back();
      continue;
    }
    if (is_separator_word(word) && !kept.empty() && is_separator_word(kept.back())) continue;
    kept.push_back(word);
  }
  std::string joined;
  for (std::string_view word : kept) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return strip_ends(joined);
}

}  // namespace tarno::store

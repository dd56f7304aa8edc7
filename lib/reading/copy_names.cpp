#include "reading/copy_names.h"

#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "records/book_paths.h"
#include "records/person_names.h"
#include "store/sanitize.h"

namespace tarno::reading {
namespace {

namespace fs = std::filesystem;
using store::ExportProblem;

std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool dash(std::string_view t) { return t == "-" || t == "\u2013" || t == "\u2014" || t == "\u00B7"; }
bool closes(std::string_view open, std::string_view t) {
  return (open == "(" && t == ")") || (open == "[" && t == "]");
}

// Separators trimmed from both ends of a name.
bool edge(std::string_view text, std::size_t at, std::size_t& length) {
  for (std::string_view s : {" ", ",", "-", ".", "_", "\u2013", "\u2014", "\u00B7", "\t", "\n", "\r", "\u00A0"}) {
    if (text.substr(at, s.size()) == s) {
      length = s.size();
      return true;
    }
  }
  return false;
}

std::string trim_edges(std::string text) {
  std::size_t length = 0;
  while (!text.empty() && edge(text, 0, length)) text.erase(0, length);
  bool trimmed = true;
  while (trimmed && !text.empty()) {
    trimmed = false;
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
      if (edge(text, text.size() - back, length) && length == back) {
        text.erase(text.size() - back);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::string index_text(std::optional<double> index) {
  if (!index || !std::isfinite(*index)) return "";
  const double v = *index;
  if (v == std::floor(v)) {
    if (v >= 0 && v <= 9) return fmt::format("0{}", static_cast<int>(v));
    if (std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  }
  return fmt::format("{}", v);  // shortest form that reads back as the same value
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // one per character
    if ((c & 0xF8) == 0xF0) ++units;  // characters above U+FFFF take two
  }
  return units;
}

store::LibraryError export_error(ExportProblem p) { return store::LibraryError::export_failure(p); }

store::LibraryError export_error_from_io(const std::error_code& ec) {
  switch (static_cast<std::errc>(ec.value())) {
    case std::errc::no_such_file_or_directory:
      return export_error(ExportProblem::folder_gone);
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::read_only_file_system:
      return export_error(ExportProblem::denied);
    case std::errc::no_space_on_device:
      return export_error(ExportProblem::disk_full);
    case std::errc::file_too_large:
      return export_error(ExportProblem::too_large);
    default:
      return export_error(ExportProblem::write_failed);
  }
}

}  // namespace

std::string format_file_extension(std::string_view format) {
  std::string normal = records::normalize_format(format);
  // Blanks around a leading dot (" .EPUB ") leave that dot after the format's own trim.
  while (!normal.empty() && normal.front() == '.') normal.erase(0, 1);
  while (!normal.empty() && normal.back() == '.') normal.pop_back();
  return normal == "kepub" ? "kepub.epub" : normal;
}

std::string name_tidy(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string& token : split_white(text)) {
    if (token == "()" || token == "[]") continue;
    if (!kept.empty() && closes(kept.back(), token)) {
      kept.pop_back();
      continue;
    }
    if (!kept.empty() && dash(token) && dash(kept.back())) continue;
    kept.push_back(std::move(token));
  }
  std::string joined;
  for (const std::string& t : kept) {
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  return trim_edges(std::move(joined));
}

std::string file_name_template_expand(const std::vector<NameSegment>& segments, const CopyChoice& choice,
                                      const std::optional<std::string>& untitled) {
  const CopyNameParts& p = choice.name_parts;
  std::string out;
  for (const NameSegment& s : segments) {
    switch (s.kind) {
      case NameSegment::Kind::literal:
        for (char c : s.text)
          if (c != '{' && c != '}') out += c;
        break;
      case NameSegment::Kind::author:
        if (p.author) out += records::natural_person_name(*p.author);
        break;
      case NameSegment::Kind::title:
        out += p.title;
        break;
      case NameSegment::Kind::series:
        out += p.series.value_or("");
        break;
      case NameSegment::Kind::index:
        out += index_text(p.series_index);
        break;
      case NameSegment::Kind::year:
        out += p.year.value_or("");
        break;
    }
  }
  std::string name = store::sanitize_file_name(name_tidy(store::sanitize_file_name(name_tidy(out))));
  if (!name.empty()) return name;
  name = store::sanitize_file_name(p.title);
  if (!name.empty()) return name;
  if (untitled) return *untitled;
  name = store::sanitize_file_name(choice.stem);
  return name.empty() ? std::to_string(choice.book_id) : name;
}

Result<std::string> export_target_path(std::string_view folder, const fs::path& library_root) {
  if (folder.empty() || folder.front() != '/') return tl::unexpected(export_error(ExportProblem::not_a_folder));
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(std::string(folder)), ec);
  if (ec) return tl::unexpected(export_error_from_io(ec));
  if (!fs::is_directory(canonical, ec) || ec) return tl::unexpected(export_error(ExportProblem::not_a_folder));
  fs::path root = fs::canonical(library_root, ec);
  if (ec) root = library_root;
  auto r = root.begin(), c = canonical.begin();
  for (; r != root.end() && c != canonical.end() && *r == *c; ++r, ++c) {
  }
  if (r == root.end()) return tl::unexpected(export_error(ExportProblem::inside_library));
  if (utf16_length(canonical.string()) > 225) return tl::unexpected(export_error(ExportProblem::path_too_long));
  return std::string(folder);
}

}  // namespace tarno::reading

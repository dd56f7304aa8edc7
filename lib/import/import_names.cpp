// Invariants:
//   1. Only comic archives run the series rule, and only when the record has
//      no series yet; every way out of the rule without a series is silent.
//   2. Persons are removed only when their authors came from the file name.
#include "import/import_names.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/utf8.h"
#include "meta/cbz.h"
#include "meta/extract.h"
#include "meta/filename.h"
#include "meta/text_clean.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

// Folder names that never name a comic series.
constexpr std::array<std::string_view, 47> kGenericFolders = {
    "downloads",
    "download",
    "загрузки",
    "desktop",
    "рабочий стол",
    "documents",
    "документы",
    "manga",
    "манга",
    "comics",
    "comic",
    "комиксы",
    "комикс",
    "manhwa",
    "манхва",
    "manhua",
    "маньхуа",
    "books",
    "книги",
    "library",
    "библиотека",
    "reading",
    "read",
    "import",
    "imports",
    "new folder",
    "новая папка",
    "temp",
    "tmp",
    "unsorted",
    "misc",
    "other",
    "inbox",
    "calibre",
    "calibre library",
    "tarno",
    "tarnobooks",
    "pictures",
    "images",
    "files",
    "файлы",
    "home",
    "users",
    "var",
    "private",
    "unknown author",
    "неизвестный автор",
};

// A plain, valid UTF-8 last component, or none.
std::optional<std::string> plain_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::valid_utf8(name)) return std::nullopt;
  return name;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<std::string> folder_series_name(const fs::path& source_path) {
  fs::path folder = source_path.parent_path();
  if (folder.empty() || folder == source_path) return std::nullopt;
  if (auto name = plain_name(folder); name && meta::volume_label_only(*name)) {
    fs::path up = folder.parent_path();
    if (up.empty() || up == folder) return std::nullopt;
    folder = up;
  }
  auto name = plain_name(folder);
  if (!name) return std::nullopt;
  const std::string lower = meta::unicode_lower(meta::trim_space(*name));
  if (lower.empty() || lower[0] == '.' || !meta::has_letter(lower)) return std::nullopt;
  if (lower.size() >= 11 && starts_with(lower, "tarnobooks-")) return std::nullopt;
  if (lower.size() >= 7 && starts_with(lower, "import-")) return std::nullopt;
  if (std::find(kGenericFolders.begin(), kGenericFolders.end(), lower) != kGenericFolders.end()) return std::nullopt;
  return meta::meta_text_clean(*name, 200);
}

bool is_year(double n) { return n == static_cast<double>(static_cast<long long>(n)) && n >= 1900 && n <= 2099; }

void series_set(meta::ExtractedMeta& record, std::string name, std::optional<double> index, bool authors_flag) {
  auto& from = record.from_file_name;
  auto listed = std::find(from.begin(), from.end(), "authors");
  if (authors_flag && listed != from.end()) {
    std::erase_if(record.authors, [](const meta::Contributor& c) { return c.role == meta::ContributorRole::author; });
    from.erase(listed);
  }
  record.series.push_back(meta::SeriesRef{std::move(name), index});
  from.push_back("series");
}

std::string role_word(meta::ContributorRole role) {
  switch (role) {
    case meta::ContributorRole::translator:
      return "translator";
    case meta::ContributorRole::editor:
      return "editor";
    case meta::ContributorRole::illustrator:
      return "illustrator";
    case meta::ContributorRole::author:
      break;
  }
  return "author";
}

}  // namespace

void comic_series_apply(meta::ExtractedMeta& record, std::string_view file_name, const fs::path& source_path) {
  std::string stem(meta::trim_space(meta::file_name_stem(file_name)));
  if (stem.find(' ') == std::string::npos) std::replace(stem.begin(), stem.end(), '_', ' ');
  const std::string core(meta::bracket_tail_strip(stem));
  const std::vector<std::string> parts = meta::title_parts_split(core);
  bool authors_flag = false;
  bool folder_step = false;
  if (parts.size() >= 2) {
    const bool first_is_label = meta::volume_label_only(parts[0]);
    if (parts.size() == 2 && meta::volume_label_only(parts[1]) && !first_is_label && meta::has_letter(parts[0])) {
      if (auto name = meta::meta_text_clean(parts[0], 200)) {
        series_set(record, std::move(*name), meta::file_name_last_number(parts[1]), true);
        return;
      }
    }
    if (first_is_label) {
      authors_flag = true;
      folder_step = true;
    }
  }
  if (!folder_step) {
    // The single-name step, on the whole core.
    if (!meta::volume_label_only(core)) {
      auto found = meta::series_suffix_split(core, false);
      if (found && !(found->index && is_year(*found->index)) && !meta::volume_label_only(found->name)) {
        auto index = found->index ? found->index : meta::file_name_last_number(core);
        series_set(record, std::move(found->name), index, false);
        return;
      }
    }
  }
  auto name = folder_series_name(source_path);
  if (!name) return;
  auto index = meta::file_name_last_number(authors_flag ? std::string_view(parts[0]) : std::string_view(core));
  series_set(record, std::move(*name), index, authors_flag);
}

ImportExtract import_meta_extract(const fs::path& disk_path, std::string_view file_name, const fs::path& source_path) {
  ImportExtract out;
  if (meta::book_format_of_path(file_name) != meta::BookFormatFamily::comic) {
    out.meta = meta::book_meta_extract(disk_path.string(), file_name);
    return out;
  }
  meta::ComicScan scan = meta::comic_cover_extract(disk_path.string());
  out.meta = std::move(scan.meta);
  out.comic = true;
  out.comic_rtl = scan.manga;
  if (scan.page_count > 0) out.comic_pages = static_cast<std::int64_t>(scan.page_count);
  meta::file_name_meta_apply(out.meta, file_name);
  if (out.meta.series.empty()) comic_series_apply(out.meta, file_name, source_path);
  return out;
}

ImportBookMeta to_book_meta(const meta::ExtractedMeta& record, std::string_view fallback_title) {
  ImportBookMeta out;
  BookMeta& m = out.meta;
  const bool blank = !record.title || meta::trim_space(*record.title).empty();
  m.title = blank ? std::string(fallback_title) : *record.title;
  for (const meta::Contributor& c : record.authors) {
    BookPerson person{c.name, role_word(c.role), std::nullopt};
    if (!c.sort.empty()) person.sort = c.sort;
    m.people.push_back(std::move(person));
  }
  for (const meta::SeriesRef& s : record.series) m.series.push_back(BookSeriesRef{s.name, s.index});
  m.tags = record.tags;
  m.languages = record.languages;
  for (const meta::Identifier& id : record.identifiers) m.identifiers.push_back(BookIdentifier{id.type, id.value});
  m.subtitle = record.subtitle;
  m.description = record.description;
  m.publisher = record.publisher;
  m.published = record.published;
  for (std::string_view field : record.from_file_name)
    out.provenance.push_back(
        ProvenanceEntry{std::string(field), ProvenanceSource::filename, std::nullopt, std::nullopt});
  return out;
}

}  // namespace tarno::import

#include "meta/filename.h"

#include <algorithm>

#include "meta/extract.h"
#include "meta/text_clean.h"

namespace tarno::meta {
namespace {

constexpr std::string_view kDashes[] = {" - ", " \u2013 ", " \u2014 "};
constexpr std::string_view kAuthorSeparators[] = {";", "&", " \u0438 ", " and ", " \u0418 ", " AND "};
constexpr std::string_view kVolumeWords[] = {"\u043a\u043d\u0438\u0433\u0430",
                                             "\u043a\u043d.",
                                             "\u0442\u043e\u043c",
                                             "\u0442.",
                                             "\u0433\u043b\u0430\u0432\u0430",
                                             "\u0433\u043b.",
                                             "\u0433\u043b",
                                             "\u0432\u044b\u043f\u0443\u0441\u043a",
                                             "\u044d\u043f\u0438\u0437\u043e\u0434",
                                             "\u0447\u0430\u0441\u0442\u044c",
                                             "\u0447.",
                                             "chapter",
                                             "chap.",
                                             "chap",
                                             "volume",
                                             "vol.",
                                             "vol",
                                             "book",
                                             "issue",
                                             "iss.",
                                             "episode",
                                             "ep.",
                                             "ep",
                                             "part",
                                             "v.",
                                             "v",
                                             "ch.",
                                             "ch",
                                             "c.",
                                             "c"};
constexpr std::string_view kLabelWords[] = {"c",
                                            "s",
                                            "v",
                                            "#",
                                            "ch",
                                            "v.",
                                            "c.",
                                            "ep",
                                            "pt",
                                            "\u0442",
                                            "\u0447",
                                            "\u2116",
                                            "ch.",
                                            "vol",
                                            "ep.",
                                            "iss",
                                            "pt.",
                                            "arc",
                                            "\u0442.",
                                            "\u0447.",
                                            "chap",
                                            "vol.",
                                            "iss.",
                                            "part",
                                            "book",
                                            "\u0433\u043b",
                                            "\u043a\u043d",
                                            "chap.",
                                            "issue",
                                            "extra",
                                            "\u0433\u043b.",
                                            "\u043a\u043d.",
                                            "volume",
                                            "season",
                                            "\u0442\u043e\u043c",
                                            "chapter",
                                            "episode",
                                            "special",
                                            "\u0433\u043b\u0430\u0432\u0430",
                                            "\u0447\u0430\u0441\u0442\u044c",
                                            "\u043a\u043d\u0438\u0433\u0430",
                                            "\u0441\u0435\u0437\u043e\u043d",
                                            "\u0432\u044b\u043f\u0443\u0441\u043a",
                                            "\u044d\u043f\u0438\u0437\u043e\u0434"};

std::vector<std::string> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string_view rtrim(std::string_view s) {
  const std::string_view t = trim_space(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

bool ends_with_letter(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return has_letter(s.substr(start));
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!current.empty()) out.push_back(std::move(current)), current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> split_authors(std::string_view first) {
  std::vector<std::string> chunks{std::string(first)};
  for (auto sep : kAuthorSeparators) {
    std::vector<std::string> next;
    for (const auto& c : chunks)
      for (auto& piece : split_all(c, sep)) next.push_back(std::move(piece));
    chunks = std::move(next);
  }
  std::vector<std::string> names;
  for (const auto& chunk : chunks) {
    std::vector<std::string> pieces;
    for (const auto& p : split_all(chunk, ","))
      if (auto t = trim_space(p); !t.empty()) pieces.emplace_back(t);
    bool separate = pieces.size() >= 2;
    for (const auto& p : pieces) {
      const auto words = split_words(p);
      if (words.size() < 2) separate = false;
      for (const auto& w : words)
        if (char_count(w) == 2 && w.back() == '.') separate = false;
    }
    if (separate)
      names.insert(names.end(), pieces.begin(), pieces.end());
    else
      names.push_back(chunk);
  }
  return names;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool is_run_char(char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.'; }

}  // namespace

std::string_view file_name_stem(std::string_view name) {
  const std::string lower = unicode_lower(name);
  if (lower.size() > 8 && lower.ends_with(".fb2.zip") && name.size() >= 8) return name.substr(0, name.size() - 8);
  if (lower.size() > 11 && lower.ends_with(".kepub.epub") && name.size() >= 11) return name.substr(0, name.size() - 11);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::vector<std::string> title_parts_split(std::string_view text) {
  std::vector<std::string> parts{std::string(text)};
  for (auto dash : kDashes) {
    std::vector<std::string> next;
    for (const auto& p : parts)
      for (auto& piece : split_all(p, dash)) next.push_back(std::move(piece));
    parts = std::move(next);
  }
  std::vector<std::string> out;
  for (const auto& p : parts)
    if (auto t = trim_space(p); !t.empty()) out.emplace_back(t);
  return out;
}

std::optional<SeriesRef> series_suffix_split(std::string_view text, bool marker_required) {
  if (text.empty() || !is_run_char(text.back())) return std::nullopt;
  std::size_t run_start = text.size();
  while (run_start > 0 && is_run_char(text[run_start - 1])) --run_start;
  std::string_view run = text.substr(run_start);
  while (!run.empty() && (run.front() == ',' || run.front() == '.')) run.remove_prefix(1);
  while (!run.empty() && (run.back() == ',' || run.back() == '.')) run.remove_suffix(1);
  const auto index = series_index_parse(run);
  if (!index) return std::nullopt;
  std::string_view prefix = rtrim(text.substr(0, run_start));
  bool marker = false;
  while (true) {
    const std::string_view before = prefix;
    while (true) {
      if (prefix.ends_with("#"))
        prefix = rtrim(prefix.substr(0, prefix.size() - 1));
      else if (prefix.ends_with("\u2116"))
        prefix = rtrim(prefix.substr(0, prefix.size() - 3));
      else
        break;
      marker = true;
    }
    const std::string lower = unicode_lower(prefix);
    if (lower.size() == prefix.size()) {
      for (auto word : kVolumeWords) {
        if (lower.size() > word.size() && lower.ends_with(word) &&
            !ends_with_letter(prefix.substr(0, prefix.size() - word.size()))) {
          prefix = rtrim(prefix.substr(0, prefix.size() - word.size()));
          marker = true;
          break;
        }
      }
    }
    while (!prefix.empty() && (prefix.back() == '.' || prefix.back() == ',')) prefix.remove_suffix(1);
    prefix = rtrim(prefix);
    if (prefix == before) break;
  }
  if (marker_required && !marker) return std::nullopt;
  auto name = meta_text_clean(prefix, 200);
  if (!name || volume_label_only(*name) || !has_letter(*name)) return std::nullopt;
  return SeriesRef{std::move(*name), index};
}

bool volume_label_only(std::string_view text) {
  const std::string_view t = trim_space(text);
  if (t.empty()) return false;
  std::vector<std::string> tokens;
  std::string current;
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == ',' || c == '-' || c == ':' ||
        c == '[' || c == ']' || c == '_') {
      if (!current.empty()) tokens.push_back(std::move(current)), current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  bool number_seen = false;
  for (const auto& token : tokens) {
    const std::string lower = unicode_lower(token);
    std::string_view rest = lower;
    while (true) {
      if (!rest.empty() && (rest[0] == 'c' || rest[0] == 't' || rest[0] == 'v' || rest[0] == '#'))
        rest.remove_prefix(1);
      else if (rest.starts_with("\u2116"))
        rest.remove_prefix(3);
      else
        break;
    }
    while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    const bool number = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
      return (c >= '0' && c <= '9') || c == '.';
    }) && std::any_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      number_seen = true;
      continue;
    }
    if (std::find(std::begin(kLabelWords), std::end(kLabelWords), lower) == std::end(kLabelWords)) return false;
  }
  return number_seen;
}

std::string_view bracket_tail_strip(std::string_view text) {
  std::string_view t = trim_space(text);
  while (!t.empty()) {
    const char close = t.back();
    const char open = close == ')' ? '(' : close == ']' ? '[' : 0;
    if (!open) break;
    const std::size_t at = t.rfind(open);
    if (at == std::string_view::npos) break;
    const std::string_view rest = rtrim(t.substr(0, at));
    if (rest.empty()) break;
    t = rest;
  }
  return t;
}

std::optional<double> file_name_last_number(std::string_view text) {
  std::string s(trim_space(text));
  if (s.find(' ') == std::string::npos && s.find('_') != std::string::npos) std::replace(s.begin(), s.end(), '_', ' ');
  const std::string_view t = bracket_tail_strip(s);
  std::optional<double> last;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] < '0' || t[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') || t[j] == '.')) ++j;
    std::string_view run = t.substr(i, j - i);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (auto v = series_index_parse(run)) last = v;
    i = j;
  }
  return last;
}

void file_name_meta_apply(ExtractedMeta& meta, std::string_view file_name) {
  const std::string_view stem = file_name_stem(file_name);
  std::string s(trim_space(stem));
  if (s.find(' ') == std::string::npos && s.find('_') != std::string::npos) std::replace(s.begin(), s.end(), '_', ' ');
  const auto parts = title_parts_split(s);
  std::optional<std::string> title;
  std::vector<Contributor> authors;
  std::optional<SeriesRef> series;
  if (parts.size() >= 2 && has_letter(parts[0])) {
    for (const auto& name : split_authors(parts[0])) {
      if (authors.size() >= 50) break;
      if (auto p = person_from_text(name, std::nullopt, ContributorRole::author)) authors.push_back(std::move(*p));
    }
    if (authors.empty()) {
      title = meta_text_clean(s, 500);
    } else if (parts.size() == 2) {
      series = series_suffix_split(parts[1], true);
      title = meta_text_clean(parts[1], 500);
    } else if (auto r = series_suffix_split(parts[1], false)) {
      series = std::move(r);
      title = meta_text_clean(join(parts, 2, " - "), 500);
    } else {
      title = meta_text_clean(join(parts, 1, " - "), 500);
    }
    if (!title) title = meta_text_clean(s, 500);
  } else {
    title = meta_text_clean(s, 500);
    series = series_suffix_split(s, true);
  }
  if (!title) title = std::string(stem);

  if (!meta.title) {
    meta.title = std::move(title);
    meta.from_file_name.push_back("title");
  }
  const bool has_author = std::any_of(meta.authors.begin(), meta.authors.end(),
                                      [](const Contributor& c) { return c.role == ContributorRole::author; });
  if (!has_author && !authors.empty()) {
    meta.authors.insert(meta.authors.end(), authors.begin(), authors.end());
    meta.from_file_name.push_back("authors");
  }
  if (meta.series.empty() && series) {
    meta.series.push_back(std::move(*series));
    meta.from_file_name.push_back("series");
  }
}

}  // namespace tarno::meta

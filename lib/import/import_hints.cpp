// Invariants:
//   1. A hint either parses whole or counts as absent; nothing partial applies.
//   2. A value that cleans to nothing never changes a field nor its provenance.
#include "import/import_hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "meta/text_clean.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<std::string_view, 11> kKeys = {"addon",     "title",  "authors",      "description",
                                                    "language",  "series", "series_index", "publisher",
                                                    "published", "tags",   "isbn"};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool default_ignorable(UChar32 c) {
  static constexpr std::pair<UChar32, UChar32> kRanges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Reads one field into the hint; false on a wrong type.
bool field_set(ImportHint& hint, std::size_t index, const json& value) {
  auto text = [&](std::optional<std::string>& out) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
  };
  auto list = [&](std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    for (const json& v : value) {
      if (!v.is_string()) return false;
      out.push_back(v.get<std::string>());
    }
    return true;
  };
  switch (index) {
    case 0:
      return text(hint.addon);
    case 1:
      return text(hint.title);
    case 2:
      return list(hint.authors);
    case 3:
      return text(hint.description);
    case 4:
      return text(hint.language);
    case 5:
      return text(hint.series);
    case 6:
      if (value.is_null()) return true;
      if (!value.is_number()) return false;
      hint.series_index = value.get<double>();
      return true;
    case 7:
      return text(hint.publisher);
    case 8:
      return text(hint.published);
    case 9:
      return list(hint.tags);
    default:
      return text(hint.isbn);
  }
}

std::optional<fs::path> sidecar_path(const fs::path& source, std::string_view suffix) {
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !source.has_parent_path()) return std::nullopt;
  icu::UnicodeString check = icu::UnicodeString::fromUTF8(name);
  std::string back;
  check.toUTF8String(back);
  if (back != name) return std::nullopt;
  return source.parent_path() / ("." + name + std::string(suffix));
}

bool regular_small(const struct stat& st, std::size_t limit) {
  return S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= limit;
}

struct Marker {
  const std::optional<std::string>& addon;
  std::vector<ProvenanceEntry>& provenance;
  HintAddonFields& fields;

  void operator()(const std::string& field) {
    std::erase_if(provenance, [&](const ProvenanceEntry& e) { return e.field == field; });
    if (addon) {
      if (std::find(fields.fields.begin(), fields.fields.end(), field) == fields.fields.end())
        fields.fields.push_back(field);
    } else {
      provenance.push_back(ProvenanceEntry{field, ProvenanceSource::user, std::nullopt, std::nullopt});
    }
  }
};

bool listed(const meta::ExtractedMeta& m, std::string_view field) {
  return std::find(m.from_file_name.begin(), m.from_file_name.end(), field) != m.from_file_name.end();
}

std::vector<std::string> clean_list(const std::vector<std::string>& values, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < values.size() && i < 64 && out.size() < 16; ++i)
    if (auto v = hint_text_clean(values[i], limit)) out.push_back(std::move(*v));
  return out;
}

}  // namespace

std::string import_hint_to_json(const ImportHint& h) {
  json j = json::object();
  if (h.addon) j["addon"] = *h.addon;
  if (h.title) j["title"] = *h.title;
  if (!h.authors.empty()) j["authors"] = h.authors;
  if (h.description) j["description"] = *h.description;
  if (h.language) j["language"] = *h.language;
  if (h.series) j["series"] = *h.series;
  if (h.series_index) j["series_index"] = *h.series_index;
  if (h.publisher) j["publisher"] = *h.publisher;
  if (h.published) j["published"] = *h.published;
  if (!h.tags.empty()) j["tags"] = h.tags;
  if (h.isbn) j["isbn"] = *h.isbn;
  // nlohmann sorts object keys; the declared order is written by hand.
  std::string out = "{";
  for (std::string_view key : kKeys) {
    auto it = j.find(std::string(key));
    if (it == j.end()) continue;
    if (out.size() > 1) out += ',';
    out += json(std::string(key)).dump() + ":" + it->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out + "}";
}

std::optional<ImportHint> import_hint_parse(std::string_view text) {
  bool duplicate = false;
  std::set<std::string> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), watch, false);
  if (doc.is_discarded() || duplicate) return std::nullopt;
  ImportHint hint;
  if (doc.is_array()) {
    if (doc.size() > kKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < doc.size(); ++i)
      if (!field_set(hint, i, doc[i])) return std::nullopt;
    return hint;
  }
  if (!doc.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto it = doc.find(std::string(kKeys[i]));
    if (it != doc.end() && !field_set(hint, i, *it)) return std::nullopt;
  }
  return hint;
}

std::optional<fs::path> hint_sidecar_path(const fs::path& source) { return sidecar_path(source, ".tarno-hint.json"); }
std::optional<fs::path> cover_sidecar_path(const fs::path& source) { return sidecar_path(source, ".tarno-cover"); }

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !regular_small(st, limit)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  if (::fstat(fd, &st) == 0 && regular_small(st, limit)) {
    bytes.resize(limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        got = 0;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (bytes.empty() || bytes.size() > limit) return std::nullopt;
  return bytes;
}

std::optional<std::string> hint_text_clean(std::string_view text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString in =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString norm = U_SUCCESS(status) ? nfc->normalize(in, status) : in;
  if (U_FAILURE(status)) norm = in;
  std::vector<UChar32> kept;
  bool pending_space = false;
  for (int32_t i = 0; i < norm.length(); i = norm.moveIndex32(i, 1)) {
    UChar32 c = norm.char32At(i);
    if (default_ignorable(c)) continue;
    if (u_isUWhiteSpace(c)) {
      pending_space = !kept.empty();
      continue;
    }
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    if (pending_space) kept.push_back(' ');
    pending_space = false;
    kept.push_back(c);
  }
  if (kept.size() > limit) kept.resize(limit);
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  if (kept.empty()) return std::nullopt;
  icu::UnicodeString out;
  for (UChar32 c : kept) out.append(c);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

bool addon_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = id.find('.', start);
    std::string_view label = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-')) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && labels <= 6;
}

std::optional<std::string> hint_language_tag(std::string_view text) {
  std::string_view tag = meta::trim_space(text);
  if (tag.empty() || tag.size() > 35) return std::nullopt;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t dash = tag.find('-', start);
    std::string_view sub = tag.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    const std::size_t min = first ? 2 : 1;
    if (sub.size() < min || sub.size() > 8) return std::nullopt;
    for (char c : sub)
      if (!(ascii_alpha(c) || (!first && ascii_digit(c)))) return std::nullopt;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
    first = false;
  }
  return std::string(tag);
}

std::optional<std::string> hint_isbn(std::string_view text) {
  std::string_view s = meta::trim_space(text);
  if (s.size() >= 9 && (s.substr(0, 9) == "urn:isbn:" || s.substr(0, 9) == "URN:ISBN:")) {
    s.remove_prefix(9);
  } else if (s.size() >= 5 && (s.substr(0, 5) == "isbn:" || s.substr(0, 5) == "ISBN:")) {
    s.remove_prefix(5);
  }
  std::string kept;
  for (char c : s) {
    if (ascii_digit(c)) kept += c;
    if (c == 'X' || c == 'x') kept += 'X';
  }
  const bool ten = kept.size() == 10 && std::all_of(kept.begin(), kept.begin() + 9, ascii_digit);
  const bool thirteen = kept.size() == 13 && std::all_of(kept.begin(), kept.end(), ascii_digit);
  if (!ten && !thirteen) return std::nullopt;
  return kept;
}

std::optional<HintAddonFields> import_hint_apply(const fs::path& source, const meta::ExtractedMeta& extracted,
                                                 BookMeta& book, std::vector<ProvenanceEntry>& provenance) {
  auto path = hint_sidecar_path(source);
  if (!path) return std::nullopt;
  auto bytes = read_small_file(*path, kHintLimit);
  if (!bytes) return std::nullopt;
  auto hint = import_hint_parse(*bytes);
  if (!hint) return std::nullopt;
  return import_hint_apply_parsed(*hint, extracted, book, provenance);
}

std::optional<HintAddonFields> import_hint_apply_parsed(const ImportHint& hint, const meta::ExtractedMeta& extracted,
                                                        BookMeta& book, std::vector<ProvenanceEntry>& provenance) {
  std::optional<std::string> addon;
  if (hint.addon) {
    std::string trimmed(meta::trim_space(*hint.addon));
    if (addon_id_valid(trimmed)) addon = std::move(trimmed);
  }
  HintAddonFields fields{addon.value_or(""), {}};
  Marker mark{addon, provenance, fields};

  const bool title_blank = !extracted.title || meta::trim_space(*extracted.title).empty();
  if (hint.title && (title_blank || listed(extracted, "title")))
    if (auto v = hint_text_clean(*hint.title, 500)) book.title = std::move(*v), mark("title");
  if (book.people.empty() || listed(extracted, "authors")) {
    if (auto names = clean_list(hint.authors, 200); !names.empty()) {
      book.people.clear();
      for (std::string& n : names) book.people.push_back(BookPerson{std::move(n), "author", std::nullopt});
      mark("authors");
    }
  }
  auto fill = [&](std::optional<std::string>& field, const std::optional<std::string>& value, std::size_t limit,
                  const char* name) {
    if (field || !value) return;
    if (auto v = hint_text_clean(*value, limit)) field = std::move(*v), mark(name);
  };
  fill(book.description, hint.description, 4000, "description");
  fill(book.publisher, hint.publisher, 300, "publisher");
  fill(book.published, hint.published, 64, "published");
  if (hint.series && (book.series.empty() || listed(extracted, "series"))) {
    if (auto name = hint_text_clean(*hint.series, 300)) {
      std::optional<double> index;
      if (hint.series_index && std::isfinite(*hint.series_index) && *hint.series_index >= 0 &&
          *hint.series_index <= 99999)
        index = *hint.series_index;
      book.series = {BookSeriesRef{std::move(*name), index}};
      mark("series");
    }
  }
  if (book.tags.empty())
    if (auto tags = clean_list(hint.tags, 100); !tags.empty()) book.tags = std::move(tags), mark("tags");
  if (book.languages.empty() && hint.language)
    if (auto tag = hint_language_tag(*hint.language)) book.languages = {std::move(*tag)}, mark("languages");
  const bool has_isbn = std::any_of(book.identifiers.begin(), book.identifiers.end(),
                                    [](const BookIdentifier& i) { return i.type == "isbn"; });
  if (!has_isbn && hint.isbn)
    if (auto isbn = hint_isbn(*hint.isbn))
      book.identifiers.push_back(BookIdentifier{"isbn", std::move(*isbn)}), mark("isbn");
  if (!addon) return std::nullopt;
  return fields;
}

}  // namespace tarno::import

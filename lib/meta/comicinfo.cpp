#include "meta/comicinfo.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <fmt/format.h>

#include "meta/extract.h"
#include "meta/text_clean.h"
#include "reader/markup.h"
#include "xml/xml.h"

namespace tarno::meta {

namespace {

const xml::XmlElement* child(const xml::XmlElement& parent, std::string_view name) {
  for (const xml::XmlElement& c : parent.children)
    if (ascii_lower(c.name) == ascii_lower(name)) return &c;
  return nullptr;
}

std::vector<std::string_view> split_any(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Digits with one optional leading "+", as an unsigned 32-bit number.
std::optional<std::uint32_t> parse_u32(std::string_view raw) {
  std::string_view s = trim_space(raw);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::string> published_of(const xml::XmlElement& root) {
  const xml::XmlElement* y = child(root, "Year");
  const auto year = y != nullptr ? parse_u32(y->text) : std::nullopt;
  if (!year || *year < 1000 || *year > 2999) return std::nullopt;
  const xml::XmlElement* mo = child(root, "Month");
  const auto month = mo != nullptr ? parse_u32(mo->text) : std::nullopt;
  if (!month || *month < 1 || *month > 12) return fmt::format("{:04}", *year);
  const xml::XmlElement* d = child(root, "Day");
  const auto day = d != nullptr ? parse_u32(d->text) : std::nullopt;
  if (!day || *day < 1 || *day > 31) return fmt::format("{:04}-{:02}", *year, *month);
  return fmt::format("{:04}-{:02}-{:02}", *year, *month, *day);
}

// The words of a text, split at Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t start = -1;
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      out.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(static_cast<std::size_t>(start)));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Whether "a, b" names one person ("Smith, John", "van Dalen, K. P.").
bool one_person(const std::vector<std::string_view>& parts) {
  if (parts.size() < 2) return true;
  if (parts.size() != 2) return false;
  const auto first = words(parts[0]);
  const auto second = words(parts[1]);
  if (first.size() < 2 || second.size() < 2) return true;
  return first.size() == 2 && char_count(second[0]) == 2 && second[0].back() == '.';
}

void add_people(std::string_view value, ContributorRole role, std::vector<Contributor>& authors) {
  for (const std::string_view raw_piece : split_any(value, ";")) {
    const std::string_view piece = trim_space(raw_piece);
    if (piece.empty()) continue;
    std::vector<std::string_view> parts;
    for (const std::string_view p : split_any(piece, ",")) {
      const std::string_view t = trim_space(p);
      if (!t.empty()) parts.push_back(t);
    }
    std::vector<std::string_view> people = one_person(parts) ? std::vector<std::string_view>{piece} : parts;
    for (const std::string_view text : people) {
      if (authors.size() >= 50) return;
      auto person = person_from_text(text, std::nullopt, role);
      if (!person) continue;
      const bool held = std::any_of(authors.begin(), authors.end(), [&](const Contributor& c) {
        return c.name == person->name && c.role == person->role;
      });
      if (!held) authors.push_back(std::move(*person));
    }
  }
}

std::optional<std::uint64_t> front_cover_of(const xml::XmlElement& root) {
  const xml::XmlElement* pages = child(root, "Pages");
  if (pages == nullptr) return std::nullopt;
  auto first_attr = [](const xml::XmlElement& e, std::string_view name) -> const std::string* {
    for (const auto& [k, v] : e.attrs)
      if (ascii_lower(k) == ascii_lower(name)) return &v;
    return nullptr;
  };
  for (const xml::XmlElement& page : pages->children) {
    if (ascii_lower(page.name) != "page") continue;
    const std::string* image = first_attr(page, "Image");
    const auto number = image != nullptr ? parse_u32(*image) : std::nullopt;
    if (!number) continue;
    const std::string* type = first_attr(page, "Type");
    if (type != nullptr && ascii_lower(trim_space(*type)) == "frontcover") return *number;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ComicInfoFields> comicinfo_read(std::string_view bytes) {
  const std::string text = reader::decode_markup_bytes(bytes);
  const auto root = xml::xml_parse(text, xml::XmlLimits{32, 20'000, 64, 256});
  if (!root || ascii_lower(root->name) != "comicinfo") return std::nullopt;
  ComicInfoFields f;
  ExtractedMeta& m = f.meta;
  if (const auto* e = child(*root, "Title")) m.title = meta_text_clean(e->text, 500);
  if (const auto* e = child(*root, "Summary")) m.description = meta_description_clean(meta_html_to_text(e->text));
  if (const auto* e = child(*root, "Publisher")) m.publisher = meta_text_clean(e->text, 200);
  if (const auto* e = child(*root, "Series")) {
    if (auto name = meta_text_clean(e->text, 200)) {
      std::optional<double> index;
      if (const auto* n = child(*root, "Number")) index = series_index_parse(n->text);
      if (!index) {
        if (const auto* v = child(*root, "Volume")) index = series_index_parse(v->text);
      }
      m.series.push_back(SeriesRef{std::move(*name), index});
    }
  }
  m.published = published_of(*root);
  if (const auto* e = child(*root, "LanguageISO")) {
    for (const std::string_view piece : split_any(e->text, ";,")) {
      auto lang = meta_language_normalize(piece);
      if (lang && std::find(m.languages.begin(), m.languages.end(), *lang) == m.languages.end()) {
        m.languages.push_back(std::move(*lang));
      }
    }
  }
  std::vector<std::string> lowered;
  for (const std::string_view name : {"Genre", "Tags"}) {
    const auto* e = child(*root, name);
    if (e == nullptr) continue;
    for (const std::string_view piece : split_any(e->text, ";,")) {
      if (m.tags.size() >= 50) break;
      auto tag = meta_text_clean(piece, 100);
      if (!tag) continue;
      std::string lower = unicode_lower(*tag);
      if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
      lowered.push_back(std::move(lower));
      m.tags.push_back(std::move(*tag));
    }
  }
  struct Credit {
    std::string_view element;
    ContributorRole role;
  };
  constexpr Credit kCredits[] = {
      {"Writer", ContributorRole::author},           {"Penciller", ContributorRole::illustrator},
      {"Inker", ContributorRole::illustrator},       {"Colorist", ContributorRole::illustrator},
      {"CoverArtist", ContributorRole::illustrator}, {"Editor", ContributorRole::editor},
      {"Translator", ContributorRole::translator}};
  for (const Credit& c : kCredits) {
    if (const auto* e = child(*root, c.element)) add_people(e->text, c.role, m.authors);
  }
  if (const auto* e = child(*root, "Manga")) {
    const std::string v = ascii_lower(trim_space(e->text));
    f.manga = v == "yes" || v == "yesandrighttoleft";
  }
  f.front_cover = front_cover_of(*root);
  return f;
}

}  // namespace tarno::meta

#include "edit/meta_edit.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include <unicode/utf16.h>

#include "base/ascii.h"
#include "records/names.h"
#include "textkey/unicode_text.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace tk = textkey::detail;

constexpr double kMaxSeriesIndex = 1000000.0;

bool index_ok(double value) { return std::isfinite(value) && value >= 0 && value <= kMaxSeriesIndex; }

// Unicode lower case of the whole text, without composing it first.
std::string lower_text(std::string_view text) {
  const std::u16string u = tk::to_utf16(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < u.size()) {
    UChar32 c = 0;
    U16_NEXT(u.data(), i, u.size(), c);
    tk::lower_full(c, [&](UChar32 lower) { tk::append_utf8(out, lower); });
  }
  return out;
}

// Plain white-space trim, keeping case and form.
std::string trim(std::string_view text) {
  const std::u16string u = tk::to_utf16(text);
  std::size_t begin = 0;
  std::size_t end = u.size();
  while (begin < end) {
    std::size_t next = begin;
    UChar32 c = 0;
    U16_NEXT(u.data(), next, end, c);
    if (!tk::is_white_space(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t prev = end;
    UChar32 c = 0;
    U16_PREV(u.data(), begin, prev, c);
    if (!tk::is_white_space(c)) break;
    end = prev;
  }
  return tk::to_utf8(std::u16string_view(u).substr(begin, end - begin));
}

void apply_text(const ThreeState<std::string>& change, std::optional<std::string>& field) {
  if (!change) return;
  if (!*change) {
    field.reset();
    return;
  }
  std::string clean = trim_nfc(**change);
  if (clean.empty()) {
    field.reset();
  } else {
    field = std::move(clean);
  }
}

void apply_people(const std::vector<Contributor>& people, BookMeta& meta) {
  std::vector<Contributor> kept;
  std::set<std::pair<std::string, std::string>> seen;  // (key, role)
  for (const Contributor& person : people) {
    Contributor c;
    c.name = trim_nfc(person.name);
    if (c.name.empty()) continue;
    if (person.sort) {
      std::string sort = trim_nfc(*person.sort);
      if (!sort.empty()) c.sort = std::move(sort);
    }
    c.role = person.role;
    if (!seen.emplace(name_fold(c.name), c.role).second) continue;
    kept.push_back(std::move(c));
  }
  meta.people = std::move(kept);
}

void apply_series(const std::vector<SeriesRef>& series, BookMeta& meta) {
  std::vector<SeriesRef> kept;
  std::unordered_set<std::string> seen;
  for (const SeriesRef& ref : series) {
    SeriesRef s{trim_nfc(ref.name), ref.index};
    if (s.name.empty() || !seen.insert(name_fold(s.name)).second) continue;
    kept.push_back(std::move(s));
  }
  meta.series = std::move(kept);
}

void apply_tags(const MetaEdit& edit, BookMeta& meta) {
  if (edit.tags) meta.tags = *edit.tags;
  if (!edit.tags_remove.empty()) {
    std::unordered_set<std::string> remove;
    for (const std::string& tag : edit.tags_remove) remove.insert(name_fold(trim(tag)));
    std::erase_if(meta.tags, [&](const std::string& tag) { return remove.count(name_fold(tag)) > 0; });
  }
  meta.tags.insert(meta.tags.end(), edit.tags_add.begin(), edit.tags_add.end());
  std::vector<std::pair<std::string, std::string>> kept;  // (key, tag)
  std::unordered_set<std::string> seen;
  for (const std::string& tag : meta.tags) {
    std::string clean = trim_nfc(tag);
    if (clean.empty()) continue;
    std::string key = name_fold(clean);
    if (!seen.insert(key).second) continue;
    kept.emplace_back(std::move(key), std::move(clean));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  meta.tags.clear();
  for (auto& [key, tag] : kept) meta.tags.push_back(std::move(tag));
}

void apply_languages(const MetaEdit& edit, BookMeta& meta) {
  if (edit.languages) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const std::string& code : *edit.languages) {
      std::string clean = trim(code);
      if (clean.empty() || !seen.insert(lower_text(clean)).second) continue;
      kept.push_back(std::move(clean));
    }
    meta.languages = std::move(kept);
  }
  if (!edit.language) return;
  std::string main = trim(*edit.language);
  if (main.empty()) {
    if (!meta.languages.empty()) meta.languages.erase(meta.languages.begin());
    return;
  }
  std::erase_if(meta.languages, [&](const std::string& code) { return base::ascii_iequal(code, main); });
  meta.languages.insert(meta.languages.begin(), std::move(main));
}

std::vector<Identifier> clean_identifiers(const std::vector<Identifier>& in) {
  std::vector<Identifier> out;
  for (const Identifier& i : in) {
    Identifier c{lower_text(trim(i.type)), trim(i.value)};
    if (c.type.empty() || c.value.empty()) continue;
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(), [](const Identifier& a, const Identifier& b) {
    return std::tie(a.type, a.value) < std::tie(b.type, b.value);
  });
  out.erase(
      std::unique(out.begin(), out.end(),
                  [](const Identifier& a, const Identifier& b) { return a.type == b.type && a.value == b.value; }),
      out.end());
  return out;
}

}  // namespace

Result<void> book_edit_check(const MetaEdit& edit) {
  if (edit.title && trim_nfc(*edit.title).empty()) return fail(LibraryError::invalid("empty title"));
  if (edit.renumber_from && !index_ok(*edit.renumber_from)) {
    return fail(LibraryError::invalid("series index out of range"));
  }
  if (edit.series) {
    for (const SeriesRef& ref : *edit.series) {
      if (ref.index && !index_ok(*ref.index)) return fail(LibraryError::invalid("series index out of range"));
    }
  }
  if (edit.rating && *edit.rating && (**edit.rating < 1 || **edit.rating > 10)) {
    return fail(LibraryError::invalid("rating out of range"));
  }
  return {};
}

void meta_edit_apply(const MetaEdit& edit, BookMeta& meta, std::uint64_t position) {
  if (edit.title) meta.title = trim_nfc(*edit.title);
  apply_text(edit.title_sort, meta.title_sort);
  apply_text(edit.subtitle, meta.subtitle);
  apply_text(edit.publisher, meta.publisher);
  apply_text(edit.published, meta.published);
  apply_text(edit.description, meta.description);
  if (edit.favourite) meta.favourite = *edit.favourite;
  if (edit.rating) {
    const std::optional<int>& r = *edit.rating;
    meta.rating = (r && *r >= 1 && *r <= 10) ? r : std::nullopt;
  }
  if (edit.authors) apply_people(*edit.authors, meta);
  if (edit.series) apply_series(*edit.series, meta);
  if (edit.renumber_from && !meta.series.empty()) {
    meta.series.front().index = *edit.renumber_from + static_cast<double>(position);
  }
  apply_tags(edit, meta);
  apply_languages(edit, meta);
  if (edit.identifiers) meta.identifiers = clean_identifiers(*edit.identifiers);
  if (!edit.identifiers_add.empty()) {
    std::vector<Identifier> all = meta.identifiers;
    all.insert(all.end(), edit.identifiers_add.begin(), edit.identifiers_add.end());
    meta.identifiers = clean_identifiers(all);
  }
  if (edit.original) {
    meta.original.reset();
    if (*edit.original && (*edit.original)->title) {
      std::string title = trim_nfc(*(*edit.original)->title);
      if (!title.empty()) {
        std::optional<std::string> language;
        if ((*edit.original)->language) {
          std::string l = trim((*edit.original)->language.value());
          if (!l.empty()) language = std::move(l);
        }
        meta.original = Original{std::move(title), std::move(language)};
      }
    }
  }
}

}  // namespace tarno::edit

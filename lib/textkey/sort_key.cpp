#include "textkey/sort_key.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <unicode/ucol.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "textkey/case.h"
#include "textkey/unicode_text.h"

namespace tarno::textkey {
namespace {

// Collation types a tag may choose with its "co" keyword.
constexpr std::array<std::string_view, 15> kCollationTypes = {"compat",   "dict",     "ducet",  "emoji",  "eor",
                                                              "phonebk",  "phonetic", "pinyin", "search", "searchjl",
                                                              "standard", "stroke",   "trad",   "unihan", "zhuyin"};

constexpr std::array<std::string_view, 3> kCaseFirst = {"upper", "lower", "false"};

std::string locale_part(const char* locale, int32_t (*get)(const char*, char*, int32_t, UErrorCode*)) {
  char buffer[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = get(locale, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::string keyword(const char* locale, const char* name) {
  char buffer[ULOC_KEYWORDS_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getKeywordValue(locale, name, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The ICU locale id of a BCP 47 tag with only the parts the collator takes
// (language, script, region, "co" and "kf"); empty when the tag does not parse.
std::string collator_locale(std::string_view tag) {
  if (tag.empty()) return {};
  std::string text(tag);
  char locale[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  uloc_forLanguageTag(text.c_str(), locale, sizeof locale, &parsed, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || parsed != static_cast<int32_t>(text.size())) {
    return {};
  }
  std::string id = locale_part(locale, uloc_getLanguage);
  if (id.empty()) return {};
  if (std::string script = locale_part(locale, uloc_getScript); !script.empty()) id += "_" + script;
  if (std::string region = locale_part(locale, uloc_getCountry); !region.empty()) id += "_" + region;
  std::vector<std::string> keywords;
  if (std::string co = keyword(locale, "collation"); listed(kCollationTypes, co)) {
    keywords.push_back("collation=" + co);
  }
  if (std::string kf = keyword(locale, "colcasefirst"); listed(kCaseFirst, kf)) {
    keywords.push_back("colcasefirst=" + kf);
  }
  for (size_t i = 0; i < keywords.size(); ++i) id += (i == 0 ? "@" : ";") + keywords[i];
  return id;
}

UCollator* open_root() {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* root = ucol_open("und", &status);
  if (root != nullptr) ucol_setStrength(root, UCOL_SECONDARY);
  return root;
}

std::u16string trim_units(std::u16string units) {
  // White_Space characters are all in the BMP, so unit-wise trimming is exact.
  size_t begin = 0;
  size_t end = units.size();
  while (begin < end && detail::is_white_space(units[begin])) ++begin;
  while (end > begin && detail::is_white_space(units[end - 1])) --end;
  return units.substr(begin, end - begin);
}

std::u16string key_text(std::string_view text) {
  std::u16string units = detail::to_utf16(text);
  for (char16_t& unit : units) {
    if (unit == 0x0451) unit = 0x0435;
    if (unit == 0x0401) unit = 0x0415;
  }
  return trim_units(std::move(units));
}

std::string trim_white(std::string_view text) { return detail::to_utf8(trim_units(detail::to_utf16(text))); }

std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> words;
  const std::u16string units = detail::to_utf16(text);
  std::string current;
  size_t i = 0;
  while (i < units.size()) {
    UChar32 c = 0;
    U16_NEXT(units.data(), i, units.size(), c);
    if (!detail::is_white_space(c)) {
      detail::append_utf8(current, c);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string lower(const std::string& word) { return unicode_lower(word); }

bool is_suffix(const std::string& word) {
  static constexpr std::array<std::string_view, 11> kSuffixes = {"jr",  "sr",  "ii",  "iv",      "jr.",    "sr.",
                                                                 "iii", "мл.", "ст.", "младший", "старший"};
  return listed(kSuffixes, lower(word));
}

std::vector<std::u16string> sample_texts() {
  static constexpr std::array<std::pair<UChar32, UChar32>, 9> kRanges = {{{0x0020, 0x024F},
                                                                          {0x0370, 0x03FF},
                                                                          {0x0400, 0x052F},
                                                                          {0x0530, 0x058F},
                                                                          {0x0590, 0x05FF},
                                                                          {0x0600, 0x06FF},
                                                                          {0x0900, 0x097F},
                                                                          {0x3040, 0x30FF},
                                                                          {0x4E00, 0x4FFF}}};
  std::vector<std::u16string> texts;
  for (const auto& [first, last] : kRanges) {
    for (UChar32 c = first; c <= last; ++c) texts.push_back(std::u16string(1, static_cast<char16_t>(c)));
  }
  for (char16_t a = u'a'; a <= u'z'; ++a) {
    for (char16_t b = u'a'; b <= u'z'; ++b) texts.push_back(std::u16string{a, b});
  }
  return texts;
}

std::string key_of_units(const UCollator* collator, const std::u16string& units) {
  std::string key(units.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t length =
        ucol_getSortKey(collator, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                        reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length <= static_cast<int32_t>(key.size())) {
      // ICU ends every key with a zero byte; dropping it keeps the order
      // (a key that is a prefix of another still sorts first).
      key.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
      return key;
    }
    key.resize(static_cast<size_t>(length));
  }
  return key;
}

}  // namespace

void SortCollator::Close::operator()(UCollator* collator) const { ucol_close(collator); }

SortCollator::SortCollator(std::string tag, UCollator* collator) : tag_(std::move(tag)), collator_(collator) {}

const std::string& collation_data_version() {
  static const std::string version = [] {
    UCollator* root = open_root();
    UVersionInfo info = {};
    if (root != nullptr) ucol_getVersion(root, info);
    ucol_close(root);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(info, text);
    return fmt::format("{}+icu-{}", kCollationDataBase, text);
  }();
  return version;
}

SortCollator sort_collator_new(std::string_view tag) {
  std::string locale = collator_locale(tag);
  if (locale.empty()) locale = "und";
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale.c_str(), &status);
  if (U_SUCCESS(status) && collator != nullptr) {
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator, UCOL_SECONDARY);
  }
  if (U_FAILURE(status) || collator == nullptr) {
    ucol_close(collator);
    collator = open_root();
  }
  return SortCollator(std::string(tag), collator);
}

std::string sort_key(const SortCollator& collator, std::string_view text) {
  return key_of_units(collator.collator(), key_text(text));
}

std::string author_sort_form(std::string_view name) {
  const std::string trimmed = trim_white(name);
  if (std::count(trimmed.begin(), trimmed.end(), ',') == 1) {
    const size_t comma = trimmed.find(',');
    std::string before = trim_white(std::string_view(trimmed).substr(0, comma));
    std::string after = trim_white(std::string_view(trimmed).substr(comma + 1));
    if (!before.empty() && !after.empty()) return before + " " + after;
  }
  std::vector<std::string> words = split_white(trimmed);
  if (words.empty()) return trimmed;
  size_t key = words.size() - 1;
  bool has_suffix = words.size() >= 2 && is_suffix(words.back());
  if (has_suffix) key -= 1;
  std::string out = words[key];
  for (size_t i = 0; i < key; ++i) out += " " + words[i];
  if (has_suffix) out += " " + words.back();
  return out;
}

bool collators_agree(const SortCollator& a, const SortCollator& b) {
  static const std::vector<std::u16string> samples = sample_texts();
  for (const std::u16string& text : samples) {
    const std::u16string prepared = key_text(detail::to_utf8(text));
    if (key_of_units(a.collator(), prepared) != key_of_units(b.collator(), prepared)) return false;
  }
  return true;
}

}  // namespace tarno::textkey

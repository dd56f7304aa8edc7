#include "pdf/meta.h"

#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "textkey/case.h"
#include "base/ascii.h"
#include "pdf/text.h"

namespace tarno::pdf {

namespace {

using base::ascii_lower;

using textkey::unicode_lower;

bool has_letter(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 5> kPrefixes = {"microsoft word - ", "microsoft powerpoint - ",
                                                       "microsoft excel - ", "powerpoint presentation - ",
                                                       "libreoffice writer - "};
constexpr std::array<std::string_view, 13> kExtensions = {".pdf",  ".docx", ".doc",  ".tex", ".rtf",  ".odt", ".txt",
                                                          ".pptx", ".ppt",  ".html", ".htm", ".indd", ".pmd"};
constexpr std::array<std::string_view, 14> kPlaceholders = {"pdf",
                                                            "book",
                                                            "noname",
                                                            "unknown",
                                                            "slide 1",
                                                            "untitled",
                                                            "document",
                                                            "no title",
                                                            "new document",
                                                            "presentation",
                                                            "документ",
                                                            "untitled document",
                                                            "untitled presentation",
                                                            "без названия"};
constexpr std::array<std::string_view, 12> kNumbered = {
    "untitled", "document", "scan", "img", "image", "dsc", "page", "file", "doc", "presentation", "slide", "документ"};

bool numbered_placeholder(std::string_view lower) {
  for (const std::string_view word : kNumbered) {
    if (lower.size() <= word.size() || lower.substr(0, word.size()) != word) continue;
    std::string_view rest = lower.substr(word.size());
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '#' || rest[0] == '-' || rest[0] == '_')) {
      rest.remove_prefix(1);
    }
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::vector<std::string> split_any(std::string_view s, std::string_view seps) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

// The raw bytes of a string entry, resolving an indirect object.
std::optional<std::string> string_entry(const Object& dict, const char* key) {
  if (!dict.isDict()) return std::nullopt;
  const Object value = dict.dictLookup(key);
  if (!value.isString()) return std::nullopt;
  return value.getString()->toStr();
}

}  // namespace

std::optional<std::string> pdf_title_from(std::string_view raw) {
  std::string text = pdf_text_clean(pdf_text_decode(raw), 300);
  if (text.empty()) return std::nullopt;
  for (bool again = true; again;) {
    again = false;
    const std::string lower = ascii_lower(text);
    for (const std::string_view prefix : kPrefixes) {
      if (lower.compare(0, prefix.size(), prefix) == 0) {
        text = pdf_text_trim(std::string_view(text).substr(prefix.size()));
        if (text.empty()) return std::nullopt;
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again;) {
    again = false;
    const std::string lower = ascii_lower(text);
    for (const std::string_view ext : kExtensions) {
      if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
        text = pdf_text_trim(std::string_view(text).substr(0, text.size() - ext.size()));
        if (text.empty()) return std::nullopt;
        again = true;
        break;
      }
    }
  }
  text = pdf_text_trim(text);
  if (text.empty() || !has_letter(text)) return std::nullopt;
  const std::string lower = unicode_lower(text);
  if (std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end()) return std::nullopt;
  if (numbered_placeholder(lower)) return std::nullopt;
  return text;
}

std::vector<std::string> pdf_authors_from(std::string_view raw) {
  const std::string text = pdf_text_clean(pdf_text_decode(raw), 800);
  std::vector<std::string> pieces;
  if (text.find(';') != std::string::npos) {
    pieces = split_any(text, ";");
  } else if (text.find(" & ") != std::string::npos) {
    pieces = split_on(text, " & ");
  } else {
    pieces = {text};
  }
  std::vector<std::string> names;
  for (const std::string& piece : pieces) {
    std::string name = pdf_text_clean(piece, 200);
    if (name.empty()) continue;
    const std::string lower = ascii_lower(name);
    if (lower == "user" || lower == "admin" || lower == "author" || lower == "unknown") continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> pdf_subject_from(std::string_view raw) {
  return non_empty(pdf_text_clean(pdf_text_decode(raw), 1000));
}

std::vector<std::string> pdf_keywords_from(std::string_view raw) {
  std::vector<std::string> out;
  for (const std::string& piece : split_any(pdf_text_decode(raw), ";,")) {
    if (out.size() >= 64) break;
    std::string word = pdf_text_clean(piece, 120);
    if (word.empty() || std::find(out.begin(), out.end(), word) != out.end()) continue;
    out.push_back(std::move(word));
  }
  return out;
}

std::optional<std::string> pdf_language_from(std::string_view raw) {
  const std::string text = pdf_text_clean(pdf_text_decode(raw), 35);
  if (text.empty()) return std::nullopt;
  const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!ascii_letter(text[0])) return std::nullopt;
  for (const char c : text) {
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-') return std::nullopt;
  }
  return ascii_lower(text);
}

PdfMetadata pdf_meta_read(const PdfDocument& doc) {
  PdfMetadata meta;
  PDFDoc& parser = doc.parser();
  const Object info = parser.getDocInfo();
  if (const auto v = string_entry(info, "Title")) meta.title = pdf_title_from(*v);
  if (const auto v = string_entry(info, "Author")) meta.authors = pdf_authors_from(*v);
  if (const auto v = string_entry(info, "Subject")) meta.subject = pdf_subject_from(*v);
  if (const auto v = string_entry(info, "Keywords")) meta.keywords = pdf_keywords_from(*v);
  const Object catalog = parser.getXRef()->getCatalog();
  if (const auto v = string_entry(catalog, "Lang")) meta.language = pdf_language_from(*v);
  return meta;
}

}  // namespace tarno::pdf

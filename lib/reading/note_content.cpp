#include "reading/note_content.h"

#include <array>
#include <charconv>
#include <cmath>

#include <unicode/utf8.h>

#include "textkey/unicode_text.h"

namespace tarno::reading {
namespace {

using textkey::detail::trim_white_space;

constexpr std::array<std::string_view, 11> kManagedKeys = {
    "title",  "authors", "series",           "series_index",  "isbn",          "tags",
    "status", "rating",  "highlights_count", "tarnobooks_id", "tarnobooks_uid"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Calls f(c, bytes) for each character; a byte that is not UTF-8 comes as c < 0.
template <class F>
void each_char(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

bool is_control(UChar32 c) { return c >= 0 && (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)); }
bool is_space(UChar32 c) { return c >= 0 && textkey::detail::is_white_space(c); }
bool blank(std::string_view text) { return trim_white_space(text).empty(); }
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words(1);
  each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_space(c)) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += bytes;
    }
  });
  if (words.back().empty()) words.pop_back();
  return words;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Carriage returns and line feeds become spaces, then the ends are trimmed.
std::string one_line(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(trim_white_space(out));
}

// The length of a line terminator ("\r\n" or "\n") at `at`, 0 when none.
std::size_t terminator_at(std::string_view text, std::size_t at) {
  if (starts_with(text.substr(at), "\r\n")) return 2;
  return starts_with(text.substr(at), "\n") ? 1 : 0;
}

std::string_view without_terminator(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool opens_front_matter(std::string_view text) { return starts_with(text, "---\n") || starts_with(text, "---\r\n"); }

void markdown_annotation(std::string& out, const Annotation& a, std::string& chapter_memory) {
  const std::string chapter(trim_white_space(a.chapter));
  if (!chapter.empty() && chapter != chapter_memory) {
    out += "## " + one_line(chapter) + "\n\n";
    chapter_memory = chapter;
  }
  if (!blank(a.text_excerpt)) {
    std::string_view rest = a.text_excerpt;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += "> ";
      out += trim_white_space(line);
      out += '\n';
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    out += '\n';
  }
  if (!blank(a.note)) {
    out += trim_white_space(a.note);
    out += "\n\n";
  }
}

// Whole numbers without a decimal point, others in their shortest exact
// decimal form; never an exponent.
std::string plain_number(double value) {
  std::array<char, 400> buffer{};
  auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), done.ptr);
}

std::string identity_line(std::string_view uid) {
  std::string clean;
  each_char(trim_white_space(uid), [&](UChar32 c, std::string_view bytes) {
    if (!is_control(c)) clean += bytes;
  });
  for (std::size_t at = clean.find("-->"); at != std::string::npos; at = clean.find("-->")) clean.erase(at, 3);
  const std::string_view value = trim_white_space(clean);
  if (value.empty()) return {};
  return std::string(kNoteUidOpen) + std::string(value) + std::string(kNoteUidClose) + "\n";
}

std::string managed_block(const NoteBook& book, bool front_matter) {
  std::string out(kNoteStartMarker);
  out += '\n';
  if (!front_matter) out += identity_line(book.uid);
  out += annotations_markdown({AnnotatedBook{book.title, book.authors, book.annotations}});
  out += kNoteEndMarker;
  out += '\n';
  return out;
}

bool managed_key_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view key = trim_white_space(line.substr(0, colon));
  for (std::string_view managed : kManagedKeys)
    if (key == managed) return true;
  return false;
}

bool continuation_line(std::string_view line) {
  const std::string_view bare = without_terminator(line);
  if (bare == "-" || bare == " " || bare == "\t") return true;
  return starts_with(bare, "- ") || starts_with(bare, " ") || starts_with(bare, "\t");
}

// The user's lines of an old front matter: every key but the managed ones,
// with the indented lines and blank lines that follow a kept key.
std::string kept_front_matter_lines(const std::vector<std::string_view>& lines) {
  std::string kept;
  bool keep = false;
  for (std::string_view line : lines) {
    if (blank(line) || continuation_line(line)) {
      if (keep) kept += line;
    } else if (managed_key_line(line)) {
      keep = false;
    } else {
      kept += line;
      keep = true;
    }
  }
  return kept;
}

struct Working {
  std::optional<std::string> front_matter;
  std::string_view text;
};

// A closed front matter at the top: the user's lines kept, the text after it.
std::optional<Working> split_front_matter(std::string_view existing, const NoteBook& book, bool wiki_links) {
  std::string_view text = existing;
  if (starts_with(text, kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!opens_front_matter(text)) return std::nullopt;
  const std::size_t body = text.find('\n') + 1;
  std::vector<std::string_view> inner;
  std::size_t at = body;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(at, end - at);
    const std::string_view bare = without_terminator(line);
    if (bare == "---" || bare == "...") {
      std::string_view rest = text.substr(end);
      rest.remove_prefix(terminator_at(rest, 0));
      return Working{note_front_matter(book, wiki_links, kept_front_matter_lines(inner)), rest};
    }
    inner.push_back(line);
    at = end;
  }
  return std::nullopt;
}

std::string_view skip_feff(std::string_view text) {
  constexpr std::string_view kFeff = "\xEF\xBB\xBF";
  while (starts_with(text, kFeff)) text.remove_prefix(kFeff.size());
  return text;
}

// Front matter on but none at the top: one is added only when the text
// already holds a managed block and no three-hyphen line comes before it.
Working front_matter_for_block(std::string_view existing, const NoteBook& book, bool wiki_links) {
  const std::size_t marker = existing.find(kNoteStartMarker);
  if (marker == std::string_view::npos) return Working{std::nullopt, existing};
  const std::string_view prefix = existing.substr(0, marker);
  if (prefix.find("---\n") != std::string_view::npos || prefix.find("---\r\n") != std::string_view::npos)
    return Working{std::nullopt, existing};
  std::string front = note_front_matter(book, wiki_links, "");
  if (blank(skip_feff(prefix))) return Working{std::move(front), existing.substr(marker)};
  return Working{std::move(front), skip_feff(existing)};
}

std::string splice_block(std::string_view working, const std::string& block) {
  const std::size_t start = working.find(kNoteStartMarker);
  const std::size_t end = start == std::string_view::npos
                              ? std::string_view::npos
                              : working.find(kNoteEndMarker, start + kNoteStartMarker.size());
  if (end != std::string_view::npos) {
    std::size_t after = end + kNoteEndMarker.size();
    after += terminator_at(working, after);
    return std::string(working.substr(0, start)) + block + std::string(working.substr(after));
  }
  if (working.empty()) return block;
  std::string out(working);
  if (!ends_with(out, "\n")) out += '\n';
  if (!ends_with(out, "\n\n")) out += '\n';
  return out + block;
}

std::string strip_both(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> front_matter_uid(std::string_view text) {
  if (!opens_front_matter(text)) return std::nullopt;
  constexpr std::string_view kKey = "tarnobooks_uid:";
  std::size_t at = text.find('\n') + 1;
  for (int count = 0; count < 4096 && at < text.size(); ++count) {
    const std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line == "---" || line == "...") break;
    if (line.size() <= 14 || !starts_with(line, kKey)) continue;
    const std::string unquoted = strip_both(strip_both(trim_white_space(line.substr(kKey.size())), '"'), '\'');
    const std::string_view value = trim_white_space(unquoted);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> block_uid(std::string_view text) {
  const std::size_t start = text.find(kNoteStartMarker);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view inside = text.substr(start + kNoteStartMarker.size());
  inside = inside.substr(0, inside.find(kNoteEndMarker));
  const std::size_t open = inside.find(kNoteUidOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t from = open + kNoteUidOpen.size();
  const std::size_t close = inside.find(kNoteUidClose, from);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view uid = trim_white_space(inside.substr(from, close - from));
  if (uid.empty() || uid.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(uid);
}

}  // namespace

std::string annotations_markdown(const std::vector<AnnotatedBook>& books) {
  std::string out;
  bool first = true;
  for (const AnnotatedBook& book : books) {
    if (book.annotations.empty()) continue;
    if (!first) out += "\n---\n\n";
    first = false;
    out += "# " + one_line(book.title) + "\n";
    if (!book.authors.empty()) out += "*" + joined(book.authors, ", ") + "*\n";
    out += '\n';
    std::string chapter_memory;
    for (const Annotation& a : book.annotations) markdown_annotation(out, a, chapter_memory);
  }
  while (ends_with(out, "\n\n")) out.pop_back();
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string yaml_quote(std::string_view text) {
  std::string out = "\"";
  each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_control(c)) return;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += bytes;
    }
  });
  return out + "\"";
}

std::string wiki_link(std::string_view text) {
  std::string blanked(text);
  for (char& c : blanked)
    if (c == '[' || c == ']' || c == '^' || c == '|' || c == '#') c = ' ';
  return "[[" + joined(words_of(blanked), " ") + "]]";
}

std::optional<std::string> note_tag(std::string_view tag) {
  std::string_view text = trim_white_space(tag);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string out;
  each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_control(c)) return;
    if (is_space(c)) {
      if (!out.empty() && out.back() != '-') out += '-';
      return;
    }
    out += bytes;
  });
  out = strip_both(out, '-');
  if (out.empty()) return std::nullopt;
  return out;
}

std::string note_front_matter(const NoteBook& book, bool wiki_links, std::string_view kept_lines) {
  auto linked = [&](const std::string& name) { return yaml_quote(wiki_links ? wiki_link(name) : name); };
  std::string out = "---\ntitle: " + yaml_quote(book.title) + "\n";
  if (!book.authors.empty()) {
    out += "authors:\n";
    for (const std::string& a : book.authors) out += "  - " + linked(a) + "\n";
  }
  if (book.series && !blank(*book.series)) {
    out += "series: " + linked(*book.series) + "\n";
    if (book.series_index && std::isfinite(*book.series_index))
      out += "series_index: " + plain_number(*book.series_index) + "\n";
  }
  if (book.isbn && !blank(*book.isbn)) out += "isbn: " + yaml_quote(*book.isbn) + "\n";
  std::vector<std::string> tags;
  for (const std::string& t : book.tags)
    if (auto tag = note_tag(t)) tags.push_back(std::move(*tag));
  if (!tags.empty()) {
    out += "tags:\n";
    for (const std::string& t : tags) out += "  - " + yaml_quote(t) + "\n";
  }
  if (book.status && !book.status->empty()) out += "status: " + yaml_quote(*book.status) + "\n";
  if (book.rating && *book.rating > 0) out += "rating: " + std::to_string(*book.rating) + "\n";
  out += "highlights_count: " + std::to_string(book.annotations.size()) + "\n";
  out += "tarnobooks_id: " + std::to_string(book.id) + "\n";
  if (!blank(book.uid)) out += "tarnobooks_uid: " + yaml_quote(book.uid) + "\n";
  if (!kept_lines.empty()) {
    out += kept_lines;
    if (!ends_with(kept_lines, "\n")) out += '\n';
  }
  return out + "---\n\n";
}

std::string note_file_content(const std::optional<std::string>& existing, const NoteBook& book, bool front_matter,
                              bool wiki_links) {
  const std::string block = managed_block(book, front_matter);
  if (!existing) return (front_matter ? note_front_matter(book, wiki_links, "") : std::string()) + block;
  Working working{std::nullopt, *existing};
  if (front_matter) {
    if (auto split = split_front_matter(*existing, book, wiki_links)) {
      working = std::move(*split);
    } else {
      working = front_matter_for_block(*existing, book, wiki_links);
    }
  }
  return working.front_matter.value_or("") + splice_block(working.text, block);
}

std::optional<std::string> note_file_uid(std::string_view text) {
  std::string_view body = text;
  if (body.size() > 2 && starts_with(body, kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  if (auto uid = front_matter_uid(body)) return uid;
  return block_uid(text);
}

}  // namespace tarno::reading

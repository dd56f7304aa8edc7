#include "meta/cover_layout.h"

#include <algorithm>

namespace tarno::meta {
namespace detail {
namespace {

constexpr std::u32string_view kEllipsis = U"\u2026";
constexpr std::size_t kShortestShortened = 4;  // lines of fewer characters are not cut further

struct Breaker {
  float max_width;
  const std::function<float(const std::string&)>& measure;

  [[nodiscard]] bool fits(const std::u32string& line) const { return measure(utf8_text(line)) <= max_width; }

  static void strip_end(std::u32string& line, std::u32string_view chars) {
    while (!line.empty() && chars.find(line.back()) != std::u32string_view::npos) line.pop_back();
  }

  // The last allowed line: cut until it fits (the "…" is not measured).
  [[nodiscard]] std::u32string shorten_last(const std::u32string& original) const {
    std::u32string line = original;
    while (!fits(line) && line.size() >= kShortestShortened) {
      line.pop_back();
      while (!line.empty() && cover_white_space(line.back())) line.pop_back();
    }
    if (line == original) return line;
    strip_end(line, U",.-:;\u2014");
    line.append(kEllipsis);
    return line;
  }

  // A line wider than allowed: cut until it fits together with the "…".
  [[nodiscard]] std::u32string shorten_wide(std::u32string line) const {
    while (line.size() >= kShortestShortened) {
      std::u32string with_ellipsis = line;
      with_ellipsis.append(kEllipsis);
      if (fits(with_ellipsis)) break;
      line.pop_back();
    }
    strip_end(line, U",.-:;_\u2014");
    line.append(kEllipsis);
    return line;
  }
};

std::vector<std::u32string> split_words(std::string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (const char32_t c : utf8_chars(text)) {
    if (cover_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::u32string join(const std::vector<std::u32string>& words, std::size_t from) {
  std::u32string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out.push_back(U' ');
    out += words[i];
  }
  return out;
}

std::vector<std::string> to_utf8(const std::vector<std::u32string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::u32string& line : lines) out.push_back(utf8_text(line));
  return out;
}

}  // namespace

bool cover_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string> cover_wrap_words(std::string_view text, std::size_t max_lines, float max_width,
                                          const std::function<float(const std::string&)>& measure) {
  const std::vector<std::u32string> words = split_words(text);
  if (words.empty() || max_lines == 0) return {};
  const Breaker breaker{max_width, measure};
  if (max_lines == 1) return {utf8_text(breaker.shorten_last(join(words, 0)))};

  std::vector<std::u32string> lines;
  std::u32string current = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::u32string candidate = current;
    candidate.push_back(U' ');
    candidate.append(words[i]);
    if (breaker.fits(candidate)) {
      current = std::move(candidate);
      continue;
    }
    lines.push_back(std::move(current));
    if (lines.size() == max_lines - 1) {
      lines.push_back(breaker.shorten_last(join(words, i)));
      return to_utf8(lines);
    }
    current = words[i];
  }
  lines.push_back(std::move(current));
  for (std::u32string& line : lines) {
    if (!breaker.fits(line)) line = breaker.shorten_wide(std::move(line));
  }
  return to_utf8(lines);
}

}  // namespace detail

std::vector<std::string> cover_text_wrap(CoverFace& face, std::string_view text, std::size_t max_lines, float size,
                                         float tracking, float max_width) {
  return detail::cover_wrap_words(text, max_lines, max_width, [&](const std::string& line) {
    return cover_line_measure(face, line, size, tracking);
  });
}

}  // namespace tarno::meta

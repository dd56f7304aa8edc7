// Splitting devices.json at the elements of its two long lists.
//
// Invariants:
//   1. Candidates come from the layout this program writes: an element of a
//      root list opens with a line of four blanks and "{" and closes with a
//      line of four blanks and "}". Such a line is never inside a string, as
//      JSON forbids raw line breaks in strings.
//   2. Candidates are only trusted once the skeleton (the text with each of
//      them replaced by "0") shows every "0" standing directly in a "devices"
//      or "jobs" list, and nothing else standing there. Then each candidate is
//      exactly one element, and the text is valid JSON exactly when the
//      skeleton and every element are.
//   3. Depth counts brackets outside strings: the root object's members are at
//      depth 1, the elements of its lists at depth 2.
//
//   text --find the marked lines (parallel pieces)--> candidate spans
//        --replace them by "0"--> skeleton --scan it--> lists, or nothing
#include "devices/json_split.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "devices/parallel.h"

namespace tarno::devices {
namespace {

constexpr long kDeepest = 1000;

enum Class : std::uint8_t { plain, quote, open, close, colon, separator };

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  t['"'] = quote;
  t['{'] = open;
  t['['] = open;
  t['}'] = close;
  t[']'] = close;
  t[':'] = colon;
  for (unsigned char c : {' ', '\t', '\n', '\r', ','}) t[c] = separator;
  return t;
}();

enum class Mark : std::uint8_t { string1, colon1, list_open, list_close, element_open, element_close, other2 };

struct Marked {
  Mark mark;
  std::size_t at;
  std::size_t end;  // string1: one past the closing quote
};

struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool ok = true;
  std::vector<Marked> marks;
};

// The end of the string whose opening quote is at `at` - 1 (one past its
// closing quote), or 0 when it holds a control character or runs to `end`.
std::size_t string_end(std::string_view text, std::size_t at, std::size_t end) {
  for (; at < end; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') return at + 1;
    if (c == '\\')
      ++at;
    else if (c < 0x20)
      return 0;
  }
  return 0;
}

void add_mark(Piece& piece, Mark mark, std::size_t at, std::size_t end = 0) {
  piece.marks.push_back(Marked{mark, at, end});
}

void mark_piece(std::string_view text, Piece& piece) {
  long depth = 0;
  bool after_plain = false;  // a token such as 123 or true is marked at its first byte
  for (std::size_t i = piece.begin; i < piece.end; ++i) {
    const char c = text[i];
    switch (kClasses[static_cast<unsigned char>(c)]) {
      case quote: {
        const std::size_t after = string_end(text, i + 1, piece.end);
        if (after == 0) {
          piece.ok = false;
          return;
        }
        if (depth == 1)
          add_mark(piece, Mark::string1, i, after);
        else if (depth == 2)
          add_mark(piece, Mark::other2, i);
        i = after - 1;
        break;
      }
      case open:
        if (depth == 1 && c == '[')
          add_mark(piece, Mark::list_open, i);
        else if (depth == 2)
          add_mark(piece, Mark::element_open, i);
        if (++depth > kDeepest) {
          piece.ok = false;
          return;
        }
        break;
      case close:
        if (--depth < 0) {
          piece.ok = false;
          return;
        }
        if (depth == 1)
          add_mark(piece, Mark::list_close, i);
        else if (depth == 2)
          add_mark(piece, Mark::element_close, i, i + 1);
        break;
      case colon:
        if (depth == 1) add_mark(piece, Mark::colon1, i);
        break;
      case plain:
        if (depth == 2 && !after_plain) add_mark(piece, Mark::other2, i);
        break;
      default:
        break;
    }
    after_plain = kClasses[static_cast<unsigned char>(c)] == plain;
  }
}

// Where the lines "\n    {" and "\n    }" put their bracket, in text order:
// (position, opens). Searched in `threads` pieces at once.
std::vector<std::pair<std::size_t, bool>> marked_brackets(std::string_view text, std::size_t threads) {
  constexpr std::string_view kIndent = "\n    ";
  std::vector<std::vector<std::pair<std::size_t, bool>>> found(threads);
  const std::size_t step = text.size() / threads + 1;
  parallel_for(threads, threads, [&](std::size_t k) {
    const std::size_t begin = std::min(text.size(), k * step);
    const std::size_t end = std::min(text.size(), begin + step);
    auto& out = found[k];
    for (char bracket : {'{', '}'}) {
      const char* at = text.data() + begin;
      const char* stop = text.data() + end;
      while (at < stop) {
        const void* hit = std::memchr(at, bracket, static_cast<std::size_t>(stop - at));
        if (!hit) break;
        const auto p = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (p >= kIndent.size() && text.substr(p - kIndent.size(), kIndent.size()) == kIndent)
          out.emplace_back(p, bracket == '{');
        at = static_cast<const char*>(hit) + 1;
      }
    }
    std::sort(out.begin(), out.end());
  });
  std::vector<std::pair<std::size_t, bool>> all;
  for (auto& piece : found) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// The candidate elements: each marked "{" paired with the marked "}" after
// it. A marked "}" with no "{" before it closes an object opened after a
// member's name (a reader import's "kept") and is passed over. Nothing when
// two marked "{" follow each other or the last one is not closed.
std::vector<TextSpan> marked_spans(std::string_view text, std::size_t threads) {
  std::vector<TextSpan> spans;
  std::optional<std::size_t> open;
  for (const auto& [at, opens] : marked_brackets(text, threads)) {
    if (opens) {
      if (open) return {};
      open = at;
    } else if (open) {
      spans.push_back(TextSpan{*open, at + 1});
      open.reset();
    }
  }
  if (open) return {};
  return spans;
}

std::string skeleton_of(std::string_view text, const std::vector<TextSpan>& spans,
                        std::vector<std::size_t>& placeholders) {
  std::string out;
  std::size_t kept = 0;
  for (const TextSpan& span : spans) {
    out.append(text.substr(kept, span.begin - kept));
    placeholders.push_back(out.size());
    out += '0';
    kept = span.end;
  }
  out.append(text.substr(kept));
  return out;
}

// Assigns the candidates to the lists of the skeleton's marks; nothing when a
// placeholder stands anywhere but directly in a list, or a list holds
// anything else.
std::optional<std::vector<SplitList>> lists_of(std::string_view skeleton, const Piece& scan,
                                               const std::vector<TextSpan>& spans,
                                               const std::vector<std::size_t>& placeholders) {
  std::vector<SplitList> lists;
  std::size_t members = 0;
  std::size_t next = 0;
  std::string_view last_string;
  SplitList* list = nullptr;
  for (const Marked& m : scan.marks) {
    switch (m.mark) {
      case Mark::colon1:
        ++members;
        break;
      case Mark::string1:
        last_string = skeleton.substr(m.at, m.end - m.at);
        break;
      case Mark::list_open:
        list = nullptr;
        if (members > 0 && (last_string == "\"devices\"" || last_string == "\"jobs\"")) {
          lists.push_back(SplitList{members - 1, last_string == "\"jobs\"", {}});
          list = &lists.back();
        }
        break;
      case Mark::list_close:
        list = nullptr;
        break;
      case Mark::element_open:
      case Mark::element_close:
        if (list) return std::nullopt;
        break;
      case Mark::other2:
        if (next < placeholders.size() && placeholders[next] == m.at) {
          if (!list) return std::nullopt;
          list->elements.push_back(spans[next++]);
        } else if (list) {
          return std::nullopt;
        }
        break;
    }
  }
  if (next != spans.size()) return std::nullopt;
  return lists;
}

}  // namespace

std::optional<JsonSplit> json_split_lists(std::string_view text, std::size_t threads) {
  std::vector<TextSpan> spans = marked_spans(text, std::max<std::size_t>(threads, 1));
  if (spans.empty()) return std::nullopt;
  JsonSplit out;
  std::vector<std::size_t> placeholders;
  out.skeleton = skeleton_of(text, spans, placeholders);
  Piece whole{0, out.skeleton.size()};
  mark_piece(out.skeleton, whole);
  if (!whole.ok) return std::nullopt;
  auto lists = lists_of(out.skeleton, whole, spans, placeholders);
  if (!lists) return std::nullopt;
  out.lists = std::move(*lists);
  return out;
}

}  // namespace tarno::devices

#include "meta/tag_scan.h"

namespace tarno::meta {

namespace {

bool name_end(char c, bool start_tag) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>' || (start_tag && c == '/');
}

// The tag's name beginning at `from`.
std::string_view read_name(std::string_view text, std::size_t from, bool start_tag) {
  std::size_t end = from;
  while (end < text.size() && !name_end(text[end], start_tag)) ++end;
  return text.substr(from, end - from);
}

// Whether `tag_name` is `wanted` with or without one prefix; the prefix, colon included.
std::optional<std::string> name_match(std::string_view tag_name, std::string_view wanted) {
  if (ascii_iequal(tag_name, wanted)) return std::string();
  const std::size_t colon = tag_name.find(':');
  if (colon != std::string_view::npos && ascii_iequal(tag_name.substr(colon + 1), wanted))
    return std::string(tag_name.substr(0, colon + 1));
  return std::nullopt;
}

std::string_view after_last_colon(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool tag_space(char c) { return markup_space(c); }

// Finds the first tag of the wanted kind whose name matches.
template <class OnTag>
std::optional<std::size_t> scan_tags(std::string_view text, bool want_end, OnTag on_match) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (const auto special = markup_skip_special(text, i)) {
      i = *special;
      continue;
    }
    const bool is_end = i + 1 < text.size() && text[i + 1] == '/';
    if (is_end == want_end) {
      const std::string_view name = read_name(text, i + (is_end ? 2 : 1), !is_end);
      if (on_match(name)) return i;
    }
    const auto close = tag_close(text, i);
    if (!close) return std::nullopt;
    i = *close;
  }
  return std::nullopt;
}

}  // namespace

bool markup_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view markup_trim(std::string_view text) {
  while (!text.empty() && markup_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && markup_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::size_t> markup_skip_special(std::string_view text, std::size_t lt) {
  const std::string_view at = text.substr(lt);
  const auto through = [&](std::string_view terminator) {
    const std::size_t end = text.find(terminator, lt);
    return end == std::string_view::npos ? text.size() : end + terminator.size();
  };
  if (at.starts_with("<!--")) return through("-->");
  if (at.starts_with("<![CDATA[")) return through("]]>");
  if (at.starts_with("<?")) return through("?>");
  if (at.starts_with("<!")) return tag_close(text, lt).value_or(text.size());
  return std::nullopt;
}

std::optional<std::size_t> tag_close(std::string_view text, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<TagStart> tag_find_start(std::string_view text, std::string_view name) {
  std::string prefix;
  const auto at = scan_tags(text, false, [&](std::string_view tag_name) {
    auto match = name_match(tag_name, name);
    if (match) prefix = std::move(*match);
    return match.has_value();
  });
  if (!at) return std::nullopt;
  return TagStart{*at, std::move(prefix)};
}

std::optional<std::size_t> tag_find_end(std::string_view text, std::string_view name) {
  return scan_tags(text, true, [&](std::string_view tag_name) { return name_match(tag_name, name).has_value(); });
}

std::optional<std::string_view> tag_attr_value(std::string_view tag, std::string_view name) {
  std::size_t i = 1;
  while (i < tag.size() && !tag_space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  while (i < tag.size()) {
    while (i < tag.size() && tag_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') return std::nullopt;
    const std::size_t name_start = i;
    while (i < tag.size() && !tag_space(tag[i]) && tag[i] != '/' && tag[i] != '=' && tag[i] != '>') ++i;
    const std::string_view attr = tag.substr(name_start, i - name_start);
    while (i < tag.size() && tag_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && tag_space(tag[i])) ++i;
    if (i >= tag.size()) return std::nullopt;
    if (tag[i] == '"' || tag[i] == '\'') {
      const std::size_t close = tag.find(tag[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      if (ascii_iequal(attr, name)) return tag.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      while (i < tag.size() && !tag_space(tag[i]) && tag[i] != '>') ++i;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> tag_local_name(std::string_view tag) {
  if (tag.size() <= 2 || tag[1] == '!' || tag[1] == '/' || tag[1] == '?') return std::nullopt;
  const std::string_view local = after_last_colon(read_name(tag, 1, true));
  if (local.empty()) return std::nullopt;
  return local;
}

std::pair<std::string_view, std::string_view> element_extent(std::string_view text, std::size_t start_len,
                                                             std::string_view local_name) {
  const std::string_view start_tag = text.substr(0, start_len);
  const auto alone = std::pair{start_tag, text.substr(start_tag.size())};
  if (start_tag.ends_with("/>")) return alone;
  std::size_t depth = 1;
  std::size_t i = start_tag.size();
  while (true) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) return alone;
    if (const auto special = markup_skip_special(text, lt)) {
      i = *special;
      continue;
    }
    const auto close = tag_close(text, lt);
    if (!close) return alone;
    const std::string_view tag = text.substr(lt, *close - lt);
    if (tag.size() >= 2 && tag[1] == '/') {
      const std::string_view name = after_last_colon(markup_trim(tag.substr(2, tag.size() - 3)));
      if (ascii_iequal(name, local_name) && --depth == 0) return {text.substr(0, *close), text.substr(*close)};
    } else if (!tag.ends_with("/>")) {
      const auto local = tag_local_name(tag);
      if (local && ascii_iequal(*local, local_name)) ++depth;
    }
    i = *close;
  }
}

}  // namespace tarno::meta

// FB2 write-back. The document is edited as text in this order: declaration,
// root namespace (for a cover), title-info, publish-info, cover binary. Each
// edit searches the text as the previous one left it.
#include "meta/fb2_embed.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "fb2/decode.h"
#include "fb2/model.h"
#include "fb2/repair.h"
#include "meta/embed.h"
#include "meta/epub_rewrite.h"
#include "meta/tag_scan.h"
#include "meta/text_clean.h"
#include "meta/writeback_text.h"

namespace tarno::meta {

namespace {

constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

fb2::Fb2Limits check_limits() { return fb2::Fb2Limits{100 * kMiB, 100 * kMiB, 100, 1000, 128, 4000000, 32 * kMiB}; }

tl::unexpected<EmbedError> invalid(std::string message) {
  return embed_fail(EmbedErrorKind::InvalidDocument, std::move(message));
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && markup_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !markup_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string joined(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (out.empty() ? "" : " ") + std::string(words[i]);
  return out;
}

std::string person_from_words(std::string_view p, std::string_view element, const std::vector<std::string_view>& w) {
  if (w.size() == 1)
    return fmt::format("      <{0}{1}><{0}nickname>{2}</{0}nickname></{0}{1}>\n", p, element, xml_text_escape(w[0]));
  if (w.size() == 2)
    return fmt::format("      <{0}{1}><{0}first-name>{2}</{0}first-name><{0}last-name>{3}</{0}last-name></{0}{1}>\n", p,
                       element, xml_text_escape(w[0]), xml_text_escape(w[1]));
  return fmt::format(
      "      <{0}{1}><{0}first-name>{2}</{0}first-name><{0}middle-name>{3}</{0}middle-name>"
      "<{0}last-name>{4}</{0}last-name></{0}{1}>\n",
      p, element, xml_text_escape(w[0]), xml_text_escape(joined(w, 1, w.size() - 1)), xml_text_escape(w.back()));
}

// One author or translator element from a name ("Last, First Middle" or
// "First Middle Last"); empty for a blank name.
std::string fb2_person(std::string_view p, std::string_view element, std::string_view raw) {
  const std::string_view name = trim_space(raw);
  if (name.empty()) return {};
  const std::size_t comma = name.find(',');
  if (comma != std::string_view::npos) {
    const std::string_view last = trim_space(name.substr(0, comma));
    const auto rest = words_of(name.substr(comma + 1));
    if (!last.empty() && rest.size() == 1)
      return fmt::format("      <{0}{1}><{0}first-name>{2}</{0}first-name><{0}last-name>{3}</{0}last-name></{0}{1}>\n",
                         p, element, xml_text_escape(rest[0]), xml_text_escape(last));
    if (!last.empty() && rest.size() >= 2)
      return fmt::format(
          "      <{0}{1}><{0}first-name>{2}</{0}first-name><{0}middle-name>{3}</{0}middle-name>"
          "<{0}last-name>{4}</{0}last-name></{0}{1}>\n",
          p, element, xml_text_escape(rest[0]), xml_text_escape(joined(rest, 1, rest.size())), xml_text_escape(last));
  }
  const auto words = words_of(name);
  if (words.empty()) return {};
  return person_from_words(p, element, words);
}

// The first element named `name` in `text`, start tag through its matching
// end tag (the start tag alone when self-closing or never closed).
std::optional<std::string_view> first_element(std::string_view text, std::string_view name) {
  const auto start = tag_find_start(text, name);
  if (!start) return std::nullopt;
  const auto close = tag_close(text, start->offset);
  if (!close) return std::nullopt;
  return element_extent(text.substr(start->offset), *close - start->offset, name).first;
}

struct Names {
  std::string p;     // the FB2 prefix
  std::string link;  // "xlink" or "l"
  std::optional<std::string> cover_id;
};

std::string coverpage_element(const Names& n) {
  return fmt::format("<{0}coverpage><{0}image {1}:href=\"#{2}\"/></{0}coverpage>", n.p, n.link, *n.cover_id);
}

void append_old(std::string& out, const std::optional<std::string_view>& element) {
  if (element) fmt::format_to(std::back_inserter(out), "      {}\n", *element);
}

std::string title_info_content(const Names& n, std::string_view old, const book::BookMeta& meta) {
  const std::string& p = n.p;
  std::string out = "\n";
  for (const std::string& tag : meta.tags) {
    const std::string_view t = trim_space(tag);
    if (!t.empty()) out += fmt::format("      <{0}genre>{1}</{0}genre>\n", p, xml_text_escape(t));
  }
  for (const book::BookPerson& person : meta.people)
    if (person.role == "author") out += fb2_person(p, "author", person.name);
  out += fmt::format("      <{0}book-title>{1}</{0}book-title>\n", p, xml_text_escape(trim_space(meta.title)));
  const std::string_view description = meta.description ? trim_space(*meta.description) : std::string_view();
  if (!description.empty()) {
    out += fmt::format("      <{}annotation>\n", p);
    std::size_t start = 0;
    while (start <= description.size()) {
      const std::size_t lf = description.find('\n', start);
      const std::string_view line =
          trim_space(description.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
      if (!line.empty()) out += fmt::format("        <{0}p>{1}</{0}p>\n", p, xml_text_escape(line));
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    out += fmt::format("      </{}annotation>\n", p);
  }
  append_old(out, first_element(old, "keywords"));
  const std::string_view published = meta.published ? trim_space(*meta.published) : std::string_view();
  if (!published.empty()) out += fmt::format("      <{0}date>{1}</{0}date>\n", p, xml_text_escape(published));
  if (n.cover_id)
    out += "      " + coverpage_element(n) + "\n";
  else
    append_old(out, first_element(old, "coverpage"));
  const std::string_view language = meta.languages.empty() ? std::string_view() : trim_space(meta.languages[0]);
  if (!language.empty())
    out += fmt::format("      <{0}lang>{1}</{0}lang>\n", p, xml_text_escape(language));
  else
    append_old(out, first_element(old, "lang"));
  append_old(out, first_element(old, "src-lang"));
  for (const book::BookPerson& person : meta.people)
    if (person.role == "translator") out += fb2_person(p, "translator", person.name);
  for (const book::BookSeriesRef& series : meta.series) {
    const std::string_view name = trim_space(series.name);
    if (name.empty()) continue;
    const std::string number = series.index ? series_index_text(*series.index) : std::string();
    if (number.empty())
      out += fmt::format("      <{0}sequence name=\"{1}\"/>\n", p, xml_text_escape(name));
    else
      out += fmt::format("      <{0}sequence name=\"{1}\" number=\"{2}\"/>\n", p, xml_text_escape(name), number);
  }
  return out + "    ";
}

// Cover only: the coverpage element replaced or inserted in the title-info content.
EmbedResult<std::string> coverpage_replace(const Names& n, std::string_view content) {
  const std::string element = coverpage_element(n);
  const auto start = tag_find_start(content, "coverpage");
  if (!start) {
    const auto lang = tag_find_start(content, "lang");
    const std::size_t at = lang ? lang->offset : content.size();
    return std::string(content.substr(0, at)) + element + std::string(content.substr(at));
  }
  const auto close = tag_close(content, start->offset);
  if (!close) return invalid("the coverpage start tag never closes");
  std::size_t end = *close;
  if (!content.substr(start->offset, *close - start->offset).ends_with("/>")) {
    const auto end_tag = tag_find_end(content.substr(*close), "coverpage");
    if (!end_tag) return invalid("the coverpage element has no end tag");
    const auto end_close = tag_close(content, *close + *end_tag);
    if (!end_close) return invalid("the coverpage end tag never closes");
    end = *end_close;
  }
  return std::string(content.substr(0, start->offset)) + element + std::string(content.substr(end));
}

std::string publish_info_content(const std::string& p, std::string_view old, const book::BookMeta& meta) {
  std::string out = "\n";
  append_old(out, first_element(old, "book-name"));
  const std::string_view publisher = meta.publisher ? trim_space(*meta.publisher) : std::string_view();
  if (!publisher.empty()) out += fmt::format("      <{0}publisher>{1}</{0}publisher>\n", p, xml_text_escape(publisher));
  append_old(out, first_element(old, "city"));
  const auto year = date_parts_parse(meta.published ? trim_space(*meta.published) : std::string_view()).year;
  if (year) out += fmt::format("      <{0}year>{1}</{0}year>\n", p, *year);
  for (const book::BookIdentifier& id : meta.identifiers) {
    if (!ascii_iequal(trim_space(id.type), "isbn")) continue;
    const std::string_view isbn = trim_space(id.value);
    if (!isbn.empty()) out += fmt::format("      <{0}isbn>{1}</{0}isbn>\n", p, xml_text_escape(isbn));
    break;
  }
  std::size_t pos = 0;
  while (const auto sequence = first_element(old.substr(pos), "sequence")) {
    out += fmt::format("      {}\n", *sequence);
    pos = static_cast<std::size_t>(sequence->data() - old.data()) + sequence->size();
  }
  return out + "    ";
}

bool publish_values_present(const book::BookMeta& meta) {
  const bool publisher = meta.publisher && !trim_space(*meta.publisher).empty();
  const bool year = meta.published && date_parts_parse(trim_space(*meta.published)).year.has_value();
  for (const book::BookIdentifier& id : meta.identifiers)
    if (ascii_iequal(trim_space(id.type), "isbn")) return publisher || year || !trim_space(id.value).empty();
  return publisher || year;
}

void publish_info_rewrite(std::string& text, const std::string& p, const book::BookMeta& meta) {
  const auto description = tag_find_start(text, "description");
  if (!description) return;
  const auto open_end = tag_close(text, description->offset);
  if (!open_end) return;
  const auto end = tag_find_end(std::string_view(text).substr(*open_end), "description");
  if (!end) return;
  const std::size_t content_end = *open_end + *end;
  const std::string_view content = std::string_view(text).substr(*open_end, content_end - *open_end);
  const bool present = publish_values_present(meta);
  const auto info = tag_find_start(content, "publish-info");
  if (!info) {
    if (present)
      text.insert(content_end,
                  fmt::format("    <{0}publish-info>{1}</{0}publish-info>\n  ", p, publish_info_content(p, {}, meta)));
    return;
  }
  const auto info_close = tag_close(content, info->offset);
  if (!info_close) return;
  const std::size_t tag_begin = *open_end + info->offset;
  const std::size_t tag_end = *open_end + *info_close;
  if (content.substr(info->offset, *info_close - info->offset).ends_with("/>")) {
    if (present)
      text.replace(tag_begin, tag_end - tag_begin,
                   fmt::format("<{0}publish-info>{1}</{0}publish-info>", p, publish_info_content(p, {}, meta)));
    return;
  }
  const auto info_end = tag_find_end(content.substr(*info_close), "publish-info");
  if (!info_end) return;
  const std::size_t inner_end = tag_end + *info_end;
  const std::string old(std::string_view(text).substr(tag_end, inner_end - tag_end));
  text.replace(tag_end, inner_end - tag_end, publish_info_content(p, old, meta));
}

EmbedResult<void> cover_binary_write(std::string& text, const Names& n, const EmbedCover& cover,
                                     std::string_view media_type) {
  std::string kept;
  std::size_t pos = 0;
  while (true) {
    const auto start = tag_find_start(std::string_view(text).substr(pos), "binary");
    if (!start) break;
    const std::size_t lt = pos + start->offset;
    const auto close = tag_close(text, lt);
    if (!close) break;
    const std::string_view tag = std::string_view(text).substr(lt, *close - lt);
    const auto id = tag_attr_value(tag, "id");
    kept.append(std::string_view(text).substr(pos, lt - pos));
    if (id && ascii_lower(*id).starts_with("tarno-cover.")) {
      pos = lt + element_extent(std::string_view(text).substr(lt), tag.size(), "binary").first.size();
    } else {
      kept.append(tag);
      pos = *close;
    }
  }
  kept.append(std::string_view(text).substr(pos));
  text = std::move(kept);

  std::optional<std::size_t> last_end;
  for (std::size_t from = 0;;) {
    const auto end = tag_find_end(std::string_view(text).substr(from), "FictionBook");
    if (!end) break;
    last_end = from + *end;
    from = *last_end + 1;
  }
  if (!last_end) return invalid("no FictionBook end tag");
  text.insert(*last_end, fmt::format("\n<{0}binary id=\"{1}\" content-type=\"{2}\">{3}</{0}binary>\n", n.p, *n.cover_id,
                                     xml_text_escape(media_type), base64(cover.bytes)));
  return {};
}

EmbedResult<std::string> text_decode(std::string_view bytes) {
  std::vector<fb2::Fb2Warning> notes;
  std::string text = fb2::fb2_encoding_detect(bytes, notes);
  for (const fb2::Fb2Warning& note : notes) {
    if (note.kind == fb2::Fb2WarningKind::BytesReplaced) return invalid("the document has malformed bytes");
    const bool assumed =
        note.kind == fb2::Fb2WarningKind::EncodingGuessed || note.kind == fb2::Fb2WarningKind::EncodingOverridden;
    if (assumed && note.text != "UTF-8")
      return invalid(fmt::format("the document's encoding is uncertain (assumed {})", note.text));
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  xml_declaration_normalize(text, true);
  return text;
}

// The root's prefix and link prefix; declares xmlns:l when a cover needs it.
EmbedResult<Names> root_names(std::string& text, const EmbedCover* cover) {
  const auto root = tag_find_start(text, "FictionBook");
  if (!root) return invalid("no FictionBook element");
  const auto close = tag_close(text, root->offset);
  if (!close) return invalid("the FictionBook start tag never closes");
  const std::string_view tag = std::string_view(text).substr(root->offset, *close - root->offset);
  Names names;
  names.p = root->prefix;
  names.link = "l";
  if (tag_attr_value(tag, "xmlns:xlink")) {
    names.link = "xlink";
  } else if (!tag_attr_value(tag, "xmlns:l") && cover) {
    text.insert(*close - 1, fmt::format(" xmlns:l=\"{}\"", kXlinkNamespace));
  }
  return names;
}

}  // namespace

EmbedResult<void> fb2_rewrite_check(std::string_view bytes) {
  auto loaded = fb2::fb2_book_load(bytes, check_limits(), false);
  if (!loaded) return invalid(fmt::format("the book does not load ({})", fb2::fb2_error_code(loaded.error().kind)));
  for (const fb2::Fb2Warning& note : loaded->warnings) {
    using K = fb2::Fb2WarningKind;
    if (note.kind == K::BytesReplaced || note.kind == K::TagsRepaired || note.kind == K::ParseErrorsSkipped)
      return invalid("the book does not load cleanly");
  }
  return {};
}

EmbedResult<std::string> fb2_description_rewrite(std::string_view bytes, const book::BookMeta* meta,
                                                 const EmbedCover* cover) {
  auto decoded = text_decode(bytes);
  if (!decoded) return decoded;
  std::string text = std::move(*decoded);
  if (auto clean = fb2_rewrite_check(text); !clean) return tl::unexpected(clean.error());
  auto names = root_names(text, cover);
  if (!names) return tl::unexpected(names.error());
  std::string media_type;
  if (cover) {
    media_type = embed_cover_media_type(*cover);
    names->cover_id = "tarno-cover." + std::string(cover_image_extension(media_type));
  }

  const auto info = tag_find_start(text, "title-info");
  if (!info) return invalid("no title-info element");
  const auto open_end = tag_close(text, info->offset);
  if (!open_end) return invalid("the title-info start tag never closes");
  const auto end = tag_find_end(std::string_view(text).substr(*open_end), "title-info");
  if (!end) return invalid("the title-info element has no end tag");
  const std::size_t content_end = *open_end + *end;
  const std::string_view content = std::string_view(text).substr(*open_end, content_end - *open_end);

  if (meta) {
    text.replace(*open_end, content.size(), title_info_content(*names, content, *meta));
    publish_info_rewrite(text, names->p, *meta);
  } else if (names->cover_id) {
    auto fresh = coverpage_replace(*names, content);
    if (!fresh) return tl::unexpected(fresh.error());
    text.replace(*open_end, content.size(), *fresh);
  }
  if (cover) {
    if (auto written = cover_binary_write(text, *names, *cover, media_type); !written)
      return tl::unexpected(written.error());
  }
  return text;
}

namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

EmbedResult<std::uint64_t> document_entry_find(const EmbedZip& zip) {
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return tl::unexpected(entry.error());
    if (entry->encrypted)
      return embed_fail(EmbedErrorKind::Protected, fmt::format("entry \"{}\" is encrypted", entry->name));
    if (!entry_is_folder(entry->name) && fb2::fb2_is_book_entry(entry->name)) return i;
  }
  return invalid("the archive holds no FB2 document");
}

EmbedResult<Bytes> zipped_embed(std::span<const std::uint8_t> bytes, const book::BookMeta* meta,
                                const EmbedCover* cover) {
  auto zip = EmbedZip::open(bytes, 8192);
  if (!zip) return tl::unexpected(zip.error());
  if (zip->size() == 0) return invalid("the archive is empty");
  auto document = document_entry_find(*zip);
  if (!document) return tl::unexpected(document.error());
  EmbedZipWriter out;
  const auto io = [](const EmbedError& e) { return embed_fail(EmbedErrorKind::IoFailure, e.message); };
  if (auto started = out.start(); !started) return io(started.error());
  ReadBudget budget;
  for (std::uint64_t i = 0; i < zip->size(); ++i) {
    auto entry = zip->entry(i);
    if (!entry) return tl::unexpected(entry.error());
    if (i == *document) {
      auto raw = zip->read(i, kFb2MaxInput, budget);
      if (!raw) return tl::unexpected(raw.error());
      auto text = fb2_description_rewrite(text_of(*raw), meta, cover);
      if (!text) return tl::unexpected(text.error());
      if (auto clean = fb2_rewrite_check(*text); !clean) return tl::unexpected(clean.error());
      if (auto added = out.add_text(entry->name, std::move(*text), ZipMethod::deflated); !added)
        return io(added.error());
      continue;
    }
    if (entry->encrypted)
      return embed_fail(EmbedErrorKind::Protected, fmt::format("entry \"{}\" is encrypted", entry->name));
    if (entry_is_folder(entry->name)) continue;
    if (auto copied = out.add_raw(*zip, i, entry->name); !copied) return io(copied.error());
  }
  auto result = out.finish();
  if (!result) return io(result.error());
  if (auto clean = fb2_rewrite_check(text_of(*result)); !clean) return tl::unexpected(clean.error());
  return result;
}

}  // namespace

EmbedResult<Bytes> fb2_meta_embed(std::span<const std::uint8_t> bytes, const book::BookMeta* meta,
                                  const EmbedCover* cover) {
  if (bytes.size() > kFb2MaxInput)
    return embed_fail(EmbedErrorKind::TooLarge,
                      fmt::format("expected at most {} bytes, found {}", kFb2MaxInput, bytes.size()));
  if (!meta && !cover) return Bytes(bytes.begin(), bytes.end());
  if (text_of(bytes).starts_with(std::string_view("PK\x03\x04", 4))) return zipped_embed(bytes, meta, cover);
  auto text = fb2_description_rewrite(text_of(bytes), meta, cover);
  if (!text) return tl::unexpected(text.error());
  if (auto clean = fb2_rewrite_check(*text); !clean) return tl::unexpected(clean.error());
  return bytes_of(*text);
}

}  // namespace tarno::meta

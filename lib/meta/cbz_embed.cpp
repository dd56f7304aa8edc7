#include "meta/cbz_embed.h"

#include <algorithm>

#include <fmt/format.h>

#include "meta/cbz.h"
#include "meta/tag_scan.h"
#include "meta/text_clean.h"
#include "meta/writeback_text.h"

namespace tarno::meta {

namespace {

constexpr std::string_view kManaged[] = {"title", "series", "number",    "summary",     "publisher",
                                         "year",  "month",  "day",       "languageiso", "tags",
                                         "genre", "writer", "penciller", "editor",      "translator"};

bool managed_name(std::string_view name) {
  if (name.size() >= 16) return false;
  return std::any_of(std::begin(kManaged), std::end(kManaged),
                     [&](std::string_view m) { return ascii_iequal(name, m); });
}

void element_line(std::string& out, std::string_view name, std::string_view value) {
  out += fmt::format("  <{0}>{1}</{0}>\n", name, value);
}

std::string people_of(const book::BookMeta& meta, std::string_view role) {
  std::string out;
  for (const book::BookPerson& person : meta.people) {
    if (person.role != role) continue;
    const std::string_view name = trim_space(person.name);
    if (name.empty()) continue;
    if (!out.empty()) out += "; ";
    out += name;
  }
  return out;
}

void optional_line(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = trim_space(*value);
  if (!trimmed.empty()) element_line(out, name, xml_text_escape(trimmed));
}

// A storage-full failure keeps its kind; every other one is an I/O failure.
tl::unexpected<EmbedError> write_failure(const EmbedError& e) {
  return embed_fail(e.kind == EmbedErrorKind::StorageFull ? e.kind : EmbedErrorKind::IoFailure, e.message);
}

struct Candidate {
  std::uint64_t index;
  std::size_t depth;
  std::string name;
};

EmbedResult<std::vector<Candidate>> comicinfo_candidates(const EmbedZip& zip) {
  std::vector<Candidate> found;
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return tl::unexpected(entry.error());
    if (entry->encrypted)
      return embed_fail(EmbedErrorKind::Protected, fmt::format("entry \"{}\" is encrypted", entry->name));
    if (entry_is_folder(entry->name)) continue;
    const auto [match, depth] = comicinfo_entry_match(entry->name);
    if (match) found.push_back({i, depth, entry->name});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return page_name_compare(a.name, b.name) < 0;
  });
  return found;
}

}  // namespace

bool xml_name_valid(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

void xml_element_serialize(const xml::XmlElement& element, std::size_t indent, std::string& out) {
  if (!xml_name_valid(element.name)) return;
  const std::string pad(indent, ' ');
  out += pad + "<" + element.name;
  for (const auto& [name, value] : element.attrs)
    if (xml_name_valid(name)) out += fmt::format(" {}=\"{}\"", name, xml_text_escape(value));
  if (!element.children.empty()) {
    out += ">\n";
    for (const xml::XmlElement& child : element.children) xml_element_serialize(child, indent + 2, out);
    out += fmt::format("{}</{}>\n", pad, element.name);
    return;
  }
  const std::string_view text = trim_space(element.text);
  if (!text.empty())
    out += fmt::format(">{}</{}>\n", xml_text_escape(text), element.name);
  else
    out += " />\n";
}

EmbedResult<std::vector<std::string>> comicinfo_extras_read(std::string_view bytes) {
  auto text = xml_bytes_decode(bytes);
  if (!text) return tl::unexpected(text.error());
  auto root = xml::xml_parse(*text);
  if (!root)
    return embed_fail(EmbedErrorKind::InvalidDocument,
                      fmt::format("ComicInfo.xml does not parse ({})", xml::xml_error_name(root.error())));
  if (!ascii_iequal(root->name, "ComicInfo"))
    return embed_fail(EmbedErrorKind::InvalidDocument,
                      fmt::format("expected the root ComicInfo, found \"{}\"", root->name));
  std::vector<std::string> kept;
  for (const xml::XmlElement& child : root->children) {
    if (managed_name(child.name)) continue;
    std::string piece;
    xml_element_serialize(child, 2, piece);
    if (!piece.empty()) kept.push_back(std::move(piece));
  }
  return kept;
}

std::string comicinfo_write(const book::BookMeta& meta, const std::vector<std::string>& kept) {
  std::string out = std::string(kUtf8Declaration) + "\n<ComicInfo>\n";
  const std::string_view title = trim_space(meta.title);
  if (!title.empty()) element_line(out, "Title", xml_text_escape(title));
  const std::string_view series = meta.series.empty() ? std::string_view() : trim_space(meta.series[0].name);
  if (!series.empty()) {
    element_line(out, "Series", xml_text_escape(series));
    const auto& index = meta.series[0].index;
    const std::string number = index ? series_index_text(*index) : std::string();
    if (!number.empty()) element_line(out, "Number", number);
  }
  optional_line(out, "Summary", meta.description);
  optional_line(out, "Publisher", meta.publisher);
  const DateParts date = date_parts_parse(meta.published ? trim_space(*meta.published) : std::string_view());
  if (date.year) {
    element_line(out, "Year", std::to_string(*date.year));
    if (date.month) {
      element_line(out, "Month", std::to_string(*date.month));
      if (date.day) element_line(out, "Day", std::to_string(*date.day));
    }
  }
  const std::string_view language = meta.languages.empty() ? std::string_view() : trim_space(meta.languages[0]);
  if (!language.empty()) element_line(out, "LanguageISO", xml_text_escape(language));
  std::string tags;
  for (const std::string& tag : meta.tags) {
    const std::string_view t = trim_space(tag);
    if (t.empty()) continue;
    if (!tags.empty()) tags += ", ";
    tags += t;
  }
  if (!tags.empty()) element_line(out, "Tags", xml_text_escape(tags));
  static constexpr std::pair<std::string_view, std::string_view> kPeople[] = {
      {"Writer", "author"}, {"Penciller", "illustrator"}, {"Editor", "editor"}, {"Translator", "translator"}};
  for (const auto& [element, role] : kPeople) {
    const std::string names = people_of(meta, role);
    if (!names.empty()) element_line(out, element, xml_text_escape(names));
  }
  for (const std::string& piece : kept) out += piece;
  out += "</ComicInfo>\n";
  return out;
}

std::string comicinfo_default_name() { return "ComicInfo.xml"; }

EmbedResult<Bytes> cbz_meta_embed(std::span<const std::uint8_t> bytes, const book::BookMeta& meta) {
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 6));
  if (head == std::string_view("Rar!\x1A\x07", 6))
    return embed_fail(EmbedErrorKind::Unsupported, "the comic is a RAR archive");
  if (bytes.size() > kCbzMaxInput)
    return embed_fail(EmbedErrorKind::TooLarge,
                      fmt::format("expected at most {} bytes, found {}", kCbzMaxInput, bytes.size()));
  auto zip = EmbedZip::open(bytes, 8192);
  if (!zip) return tl::unexpected(zip.error());
  auto candidates = comicinfo_candidates(*zip);
  if (!candidates) return tl::unexpected(candidates.error());

  std::vector<std::string> kept;
  std::string name = comicinfo_default_name();
  if (!candidates->empty()) {
    const Candidate& chosen = candidates->front();
    ReadBudget budget;
    auto old = zip->read(chosen.index, kComicInfoCap, budget);
    if (!old) return tl::unexpected(old.error());
    auto extras = comicinfo_extras_read({reinterpret_cast<const char*>(old->data()), old->size()});
    if (!extras) return tl::unexpected(extras.error());
    kept = std::move(*extras);
    name = chosen.name;
  }
  std::string document = comicinfo_write(meta, kept);
  if (!xml::xml_parse(document))
    return embed_fail(EmbedErrorKind::InvalidDocument, "the new ComicInfo.xml does not parse");

  EmbedZipWriter out;
  if (auto started = out.start(); !started) return write_failure(started.error());
  for (std::uint64_t i = 0; i < zip->size(); ++i) {
    auto entry = zip->entry(i);
    if (!entry) return tl::unexpected(entry.error());
    if (entry_is_folder(entry->name) || comicinfo_entry_match(entry->name).first) continue;
    if (auto copied = out.add_raw(*zip, i, entry->name); !copied) return write_failure(copied.error());
  }
  if (auto added = out.add_text(name, std::move(document), ZipMethod::deflated); !added)
    return write_failure(added.error());
  auto result = out.finish();
  if (!result) return write_failure(result.error());
  return result;
}

}  // namespace tarno::meta

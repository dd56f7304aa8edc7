#include "fb2/model.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <set>

#include "textkey/case.h"
#include "fb2/repair.h"

namespace tarno::fb2 {

namespace {

std::string trim(std::string_view s) {
  std::int32_t a = 0;
  auto b = static_cast<std::int32_t>(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  while (a < b) {
    std::int32_t k = a;
    UChar32 c = 0;
    U8_NEXT(p, k, b, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    a = k;
  }
  while (b > a) {
    std::int32_t k = b;
    UChar32 c = 0;
    U8_PREV(p, a, k, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b = k;
  }
  return std::string(s.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
}

using textkey::unicode_lower;

std::vector<const Fb2Element*> children_named(const Fb2Element& e, std::string_view name) {
  std::vector<const Fb2Element*> out;
  for (const Fb2Node& n : e.children) {
    const auto* c = std::get_if<Fb2Element>(&n.value);
    if (c != nullptr && c->name == name) out.push_back(c);
  }
  return out;
}

std::optional<std::string> text_of(const Fb2Element* parent, std::string_view name) {
  if (parent == nullptr) return std::nullopt;
  const Fb2Element* c = parent->child(name);
  if (c == nullptr) return std::nullopt;
  return fb2_trim_opt(fb2_node_text(*c));
}

std::vector<Fb2Person> persons(const Fb2Element& e, std::string_view name) {
  std::vector<Fb2Person> out;
  for (const Fb2Element* p : children_named(e, name)) {
    auto part = [p](std::string_view n) {
      const Fb2Element* c = p->child(n);
      return c != nullptr ? fb2_node_text(*c) : std::string();
    };
    Fb2Person person{part("first-name"), part("middle-name"), part("last-name"), part("nickname")};
    if (!fb2_person_display_name(person).empty()) out.push_back(std::move(person));
  }
  return out;
}

void sequences_collect(const Fb2Element& seq, std::vector<Fb2Sequence>& out) {
  const std::string* name = seq.attribute("name");
  const std::string trimmed = name != nullptr ? trim(*name) : std::string();
  if (!trimmed.empty()) {
    Fb2Sequence s{trimmed, std::nullopt};
    if (const std::string* number = seq.attribute("number")) {
      const std::string n = trim(*number);
      if (!n.empty() && n != "0") s.number = n;
    }
    out.push_back(std::move(s));
  }
  for (const Fb2Element* child : children_named(seq, "sequence")) sequences_collect(*child, out);
}

std::vector<Fb2Sequence> all_sequences(const Fb2Element* info) {
  std::vector<Fb2Sequence> out;
  if (info == nullptr) return out;
  for (const Fb2Element* s : children_named(*info, "sequence")) sequences_collect(*s, out);
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padding optional, leftover bits accepted.
std::optional<std::string> base64_decode(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : s) {
    const int v = base64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> image_type(std::string_view d) {
  if (d.size() > 2 && d.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (d.size() > 7 && d.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
  if (d.size() >= 6 && (d.substr(0, 6) == "GIF87a" || d.substr(0, 6) == "GIF89a")) return "image/gif";
  return std::nullopt;
}

void read_binary(const Fb2Element& bin, const std::optional<std::string>& cover, std::uint64_t max_bytes,
                 bool metadata_only, std::map<std::string, Fb2Binary>& out, std::vector<Fb2Warning>& warnings) {
  const std::string* id = bin.attribute("id");
  if (id == nullptr) return;
  if (metadata_only && (!cover || *cover != *id)) return;
  auto skip = [&] { warnings.push_back({Fb2WarningKind::BinarySkipped, *id, {}, 0}); };
  std::uint64_t raw_len = 0;
  for (const Fb2Node& n : bin.children)
    if (const auto* s = std::get_if<std::string>(&n.value)) raw_len += s->size();
  const std::uint64_t slack = max_bytes > UINT64_MAX - max_bytes / 2 ? UINT64_MAX : max_bytes + max_bytes / 2;
  if (raw_len / 4 * 3 > slack) return skip();
  std::string joined;
  for (const Fb2Node& n : bin.children) {
    const auto* s = std::get_if<std::string>(&n.value);
    if (s == nullptr) continue;
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(s->size());
    while (i < len) {
      const std::int32_t at = i;
      UChar32 c = 0;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(s->data()), i, len, c);
      if (c >= 0 && u_isUWhiteSpace(c)) continue;
      joined.append(*s, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
  }
  if (joined.size() / 4 * 3 > max_bytes) return skip();
  auto data = base64_decode(joined);
  if (!data) return skip();
  const auto type = image_type(*data);
  if (!type) return skip();
  out[*id] = Fb2Binary{std::move(*data), *type};
}

void note_links(const Fb2Element& e, std::set<std::string>& links) {
  if (e.name == "a") {
    const std::string* href = e.attribute("href");
    const std::string h = href != nullptr ? trim(*href) : std::string();
    if (!h.empty() && h[0] == '#') {
      const std::string* type = e.attribute("type");
      if ((type != nullptr && *type == "note") || fb2_is_note_marker(fb2_node_text(e))) links.insert(h.substr(1));
    }
  }
  for (const Fb2Node& n : e.children)
    if (const auto* c = std::get_if<Fb2Element>(&n.value)) note_links(*c, links);
}

bool plain_section(const std::set<std::string>& links, const Fb2Element& section) {
  const std::string* id = section.attribute("id");
  if (id == nullptr || links.empty() || links.count(*id) == 0) return true;
  const Fb2Element* title = section.child("title");
  if (title == nullptr) return false;
  return !fb2_is_note_marker(fb2_node_text(*title));
}

constexpr std::array<std::string_view, 8> kNotesNames = {
    "notes",
    "comments",
    "footnotes",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5",
    "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB8",
    "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9",
    "\xD1\x81\xD0\xBD\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB8"};

void append_as_section(Fb2Element& main, Fb2Element body) {
  body.name = "section";
  std::erase_if(body.attributes, [](const Fb2Attribute& a) { return a.name != "id"; });
  main.children.push_back(Fb2Node{std::move(body)});
}

}  // namespace

std::string fb2_person_display_name(const Fb2Person& p) {
  std::string out;
  for (const std::string* part : {&p.first_name, &p.middle_name, &p.last_name}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out.empty() ? p.nickname : out;
}

std::string fb2_person_sort_name(const Fb2Person& p) {
  if (p.last_name.empty()) return fb2_person_display_name(p);
  std::string given;
  for (const std::string* part : {&p.first_name, &p.middle_name}) {
    if (part->empty()) continue;
    if (!given.empty()) given += ' ';
    given += *part;
  }
  return given.empty() ? p.last_name : p.last_name + ", " + given;
}

std::optional<std::string> fb2_trim_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

bool fb2_is_note_marker(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  while (!v.empty() && (v.front() == '(' || v.front() == '[' || v.front() == '{')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ')' || v.back() == ']' || v.back() == '}')) v.remove_suffix(1);
  if (v.empty() || v.size() > 4) return false;
  const bool digits = std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool stars = std::all_of(v.begin(), v.end(), [](char c) { return c == '*'; });
  return digits || stars;
}

Fb2Result<Fb2Book> fb2_model_read(Fb2Element root, std::uint64_t max_binary_bytes, bool metadata_only,
                                  std::vector<Fb2Warning>& warnings) {
  if (root.name != "FictionBook") return tl::unexpected(Fb2Error{Fb2ErrorKind::NotFb2, {}});
  Fb2Book book;
  Fb2Description& d = book.description;
  const Fb2Element* desc = root.child("description");
  const Fb2Element* ti = desc != nullptr ? desc->child("title-info") : nullptr;
  const Fb2Element* pi = desc != nullptr ? desc->child("publish-info") : nullptr;
  const Fb2Element* di = desc != nullptr ? desc->child("document-info") : nullptr;
  if (ti != nullptr) {
    if (const Fb2Element* t = ti->child("book-title")) d.title = fb2_node_text(*t);
    d.authors = persons(*ti, "author");
    d.translators = persons(*ti, "translator");
    for (const Fb2Element* g : children_named(*ti, "genre")) {
      std::string text = fb2_node_text(*g);
      if (!text.empty()) d.genres.push_back(std::move(text));
    }
    d.lang = text_of(ti, "lang");
    d.src_lang = text_of(ti, "src-lang");
    d.annotation = text_of(ti, "annotation");
    if (const Fb2Element* k = ti->child("keywords")) {
      const std::string all = fb2_node_text(*k);
      std::size_t start = 0;
      for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != ',') continue;
        std::string piece = trim(std::string_view(all).substr(start, i - start));
        if (!piece.empty()) d.keywords.push_back(std::move(piece));
        start = i + 1;
      }
    }
    if (const Fb2Element* date = ti->child("date")) {
      const std::string* value = date->attribute("value");
      d.date = fb2_trim_opt(value != nullptr ? std::optional<std::string>(*value) : std::nullopt);
      if (!d.date) d.date = fb2_trim_opt(fb2_node_text(*date));
    }
    d.sequences = all_sequences(ti);
    if (const Fb2Element* cp = ti->child("coverpage")) {
      if (const Fb2Element* img = cp->child("image")) {
        const std::string* href = img->attribute("href");
        if (href != nullptr && !href->empty() && (*href)[0] == '#') d.cover = href->substr(1);
      }
    }
    if (const Fb2Element* a = ti->child("annotation")) book.annotation = *a;
  }
  d.publisher = text_of(pi, "publisher");
  d.year = text_of(pi, "year");
  d.isbn = text_of(pi, "isbn");
  d.publish_sequences = all_sequences(pi);
  d.id = text_of(di, "id");

  for (const Fb2Element* bin : children_named(root, "binary")) {
    read_binary(*bin, d.cover, max_binary_bytes, metadata_only, book.binaries, warnings);
  }
  std::set<std::string> links;
  note_links(root, links);

  bool have_main = false;
  for (Fb2Node& n : root.children) {
    auto* body = std::get_if<Fb2Element>(&n.value);
    if (body == nullptr || body->name != "body") continue;
    if (const std::string* name = body->attribute("name")) {
      const std::string key = unicode_lower(trim(*name));
      if (std::find(kNotesNames.begin(), kNotesNames.end(), key) != kNotesNames.end()) {
        book.notes.push_back(std::move(*body));
      } else if (!have_main) {
        book.body = std::move(*body);
        have_main = true;
      } else {
        append_as_section(book.body, std::move(*body));
      }
      continue;
    }
    if (!have_main) {
      book.body = std::move(*body);
      have_main = true;
      continue;
    }
    const auto sections = children_named(*body, "section");
    const bool all_notes =
        !sections.empty() &&
        std::none_of(sections.begin(), sections.end(), [&](const Fb2Element* s) { return plain_section(links, *s); });
    if (all_notes) {
      book.notes.push_back(std::move(*body));
    } else {
      append_as_section(book.body, std::move(*body));
    }
  }
  if (!have_main) return tl::unexpected(Fb2Error{Fb2ErrorKind::NoBody, {}});
  if (d.cover && book.binaries.count(*d.cover) == 0) {
    warnings.push_back({Fb2WarningKind::ImageMissing, *d.cover, {}, 0});
    d.cover.reset();
  }
  return book;
}

Fb2Result<Fb2Loaded> fb2_book_load(std::string_view bytes, const Fb2Limits& limits, bool metadata_only) {
  Fb2Loaded loaded;
  auto root = fb2_repair(bytes, limits, metadata_only, loaded.warnings);
  if (!root) return tl::unexpected(root.error());
  auto book = fb2_model_read(std::move(*root), limits.max_binary_bytes, metadata_only, loaded.warnings);
  if (!book) return tl::unexpected(book.error());
  loaded.book = std::move(*book);
  return loaded;
}

}  // namespace tarno::fb2

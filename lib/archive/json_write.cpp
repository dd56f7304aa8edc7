// Compact JSON of the archive records. Invariants:
//   1. Keys come in the fixed order of each record; absent optionals are left
//      out with their key; only a non-finite number is ever written as null.
//   2. Strings are valid UTF-8 on output: a stored text that is not (SQLite
//      does not check) gets U+FFFD for each bad byte, so the archive always
//      reads back instead of being refused whole.
//   3. Doubles use the shortest text that reads back the same, always with a
//      fraction or an exponent ("2.0", "1e-7").
#include <cmath>
#include <fmt/format.h>

#include "archive/json_sink.h"
#include "base/json_text.h"

namespace tarno::archive::detail {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  base::json_escape_append(out, text, base::BadUtf8::replace);
}

// Writes one object's members; `first` tracks the comma.
class ObjectWriter {
 public:
  explicit ObjectWriter(Sink& out) : out_(out) { out_.put("{"); }
  void end() { out_.put("}"); }

  void key(std::string_view name) {
    buffer_.clear();
    if (!first_) buffer_ += ',';
    first_ = false;
    buffer_ += '"';
    append_escaped(buffer_, name);
    buffer_ += "\":";
    out_.put(buffer_);
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    out_.put(json_string(value));
  }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_.put(value ? "true" : "false");
  }
  void boolean(std::string_view name, const std::optional<bool>& value) {
    if (value) boolean(name, *value);
  }
  void integer(std::string_view name, std::int64_t value) {
    key(name);
    out_.put(fmt::format("{}", value));
  }
  void integer(std::string_view name, const std::optional<std::int64_t>& value) {
    if (value) integer(name, *value);
  }
  void number(std::string_view name, double value) {
    key(name);
    out_.put(json_double(value));
  }
  void number(std::string_view name, const std::optional<double>& value) {
    if (value) number(name, *value);
  }
  void strings(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text += ',';
      text += json_string(values[i]);
    }
    text += ']';
    out_.put(text);
  }
  template <class T, class Fn>
  void array(std::string_view name, const std::vector<T>& values, Fn&& write_one) {
    key(name);
    out_.put("[");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_.put(",");
      write_one(values[i]);
    }
    out_.put("]");
  }
  Sink& sink() { return out_; }

 private:
  Sink& out_;
  bool first_ = true;
  std::string buffer_;
};

void write_contributor(Sink& out, const Contributor& c) {
  ObjectWriter o(out);
  o.text("name", c.name);
  o.text("role", contributor_role_text(c.role));
  o.optional_text("sort", c.sort);
  o.end();
}

void write_series(Sink& out, const SeriesRef& s) {
  ObjectWriter o(out);
  o.text("name", s.name);
  o.number("index", s.index);
  o.end();
}

void write_identifier(Sink& out, const Identifier& id) {
  ObjectWriter o(out);
  o.text("type", id.type);
  o.text("value", id.value);
  o.end();
}

void write_meta(ObjectWriter& o, const BookMeta& m) {
  Sink& out = o.sink();
  o.text("title", m.title);
  o.optional_text("title_sort", m.title_sort);
  o.optional_text("subtitle", m.subtitle);
  o.optional_text("description", m.description);
  o.optional_text("publisher", m.publisher);
  o.optional_text("published", m.published);
  if (m.rating) o.integer("rating", *m.rating);
  o.boolean("favourite", m.favourite);
  o.array("authors", m.authors, [&](const Contributor& c) { write_contributor(out, c); });
  o.array("series", m.series, [&](const SeriesRef& s) { write_series(out, s); });
  o.strings("tags", m.tags);
  o.strings("languages", m.languages);
  o.array("identifiers", m.identifiers, [&](const Identifier& id) { write_identifier(out, id); });
  if (m.original) {
    o.key("original");
    ObjectWriter orig(out);
    orig.text("title", m.original->title);
    orig.optional_text("language", m.original->language);
    orig.end();
  }
  if (m.kind == BookKind::comic) o.text("kind", book_kind_text(m.kind));
}

void write_reading(Sink& out, const ExportReading& r) {
  ObjectWriter o(out);
  o.text("status", reading_status_text(r.status));
  o.number("progress", r.progress);
  o.optional_text("last_opened_at", r.last_opened_at);
  o.optional_text("finished_at", r.finished_at);
  o.optional_text("origin", r.origin);
  o.optional_text("origin_id", r.origin_id);
  o.optional_text("origin_name", r.origin_name);
  o.optional_text("read_at", r.read_at);
  o.optional_text("started_at", r.started_at);
  o.end();
}

void write_text_map(ObjectWriter& parent, std::string_view name, const std::map<std::string, std::string>& map) {
  parent.key(name);
  ObjectWriter o(parent.sink());
  for (const auto& [key, value] : map) o.text(key, value);
  o.end();
}

void write_file(Sink& out, const ExportFile& f) {
  ObjectWriter o(out);
  o.text("sha256", f.sha256);
  o.text("format", f.format);
  o.integer("size", f.size);
  o.text("path", f.path);
  if (f.position) {
    o.key("position");
    ObjectWriter p(out);
    p.text("locator", f.position->locator);
    p.number("fraction", f.position->fraction);
    p.end();
  }
  if (!f.bookmarks.empty()) {
    o.array("bookmarks", f.bookmarks, [&](const Bookmark& b) {
      ObjectWriter m(out);
      m.text("locator", b.locator);
      m.number("fraction", b.fraction);
      m.text("excerpt", b.excerpt);
      m.text("created_at", b.created_at);
      m.end();
    });
  }
  o.boolean("pdf_reflowable", f.pdf_reflowable);
  o.end();
}

void write_book(Sink& out, const ExportBook& b) {
  ObjectWriter o(out);
  o.text("uid", b.uid);
  write_meta(o, b.meta);
  o.text("added_at", b.added_at);
  o.text("modified_at", b.modified_at);
  o.optional_text("trashed_at", b.trashed_at);
  if (b.reading) {
    o.key("reading");
    write_reading(out, *b.reading);
  }
  write_text_map(o, "provenance", b.provenance);
  if (!b.provenance_addon.empty()) {
    o.key("provenance_addon");
    ObjectWriter m(out);
    for (const auto& [field, addon] : b.provenance_addon) {
      m.key(field);
      ObjectWriter a(out);
      a.text("id", addon.id);
      a.text("at", addon.at);
      a.end();
    }
    m.end();
  }
  if (!b.provenance_at.empty()) write_text_map(o, "provenance_at", b.provenance_at);
  o.optional_text("cover", b.cover);
  o.optional_text("cover_fit", b.cover_fit);
  o.number("sort_pos", b.sort_pos);
  o.boolean("comic_rtl", b.comic_rtl);
  o.integer("comic_pages", b.comic_pages);
  o.array("files", b.files, [&](const ExportFile& f) { write_file(out, f); });
  o.end();
}

void write_collection(Sink& out, const ExportCollection& c) {
  ObjectWriter o(out);
  o.text("uid", c.uid);
  o.text("name", c.name);
  o.text("kind", c.kind);
  if (c.book_kind == BookKind::comic) o.text("book_kind", book_kind_text(c.book_kind));
  o.optional_text("query", c.query);
  o.integer("cloth", c.cloth);
  o.optional_text("glyph", c.glyph);
  o.strings("books", c.books);
  o.end();
}

void write_author(Sink& out, const ExportAuthor& a) {
  ObjectWriter o(out);
  o.text("name", a.name);
  o.array("also", a.also, [&](const ExportOtherName& n) {
    ObjectWriter m(out);
    m.text("name", n.name);
    m.optional_text("language", n.language);
    m.end();
  });
  o.end();
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text);
  out += '"';
  return out;
}

std::string json_double(double value) {
  if (!std::isfinite(value)) return "null";
  std::string text = fmt::format("{}", value);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // fmt writes "1e-07" and "1e+21"; the archive writes "1e-7" and "1e21".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  const std::size_t digits = exponent.find_first_not_of('0');
  exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
  return mantissa + "e" + sign + exponent;
}

void write_export_json(const Export& record, Sink& out) {
  ObjectWriter o(out);
  o.text("format", record.format);
  o.integer("version", record.version);
  o.text("library_uid", record.library_uid);
  o.text("exported_at", record.exported_at);
  o.text("app_version", record.app_version);
  o.array("books", record.books, [&](const ExportBook& b) { write_book(out, b); });
  o.array("collections", record.collections, [&](const ExportCollection& c) { write_collection(out, c); });
  if (!record.authors.empty()) {
    o.array("authors", record.authors, [&](const ExportAuthor& a) { write_author(out, a); });
  }
  o.end();
  out.put("\n");
}

}  // namespace tarno::archive::detail

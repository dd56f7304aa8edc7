// Reading the archive's records out of the JSON tree. Invariants:
//   1. A record is read whole or not at all: the first failure answers its
//      text and the caller drops the partial record.
//   2. Keys are compared byte for byte; a key a record does not know is
//      skipped (also when it repeats); a known key met twice fails, also when
//      its first value was null.
//   3. Integers must be written as integers (no fraction or exponent) and
//      lie in their range; "any number" accepts integers and reals alike.
#include "archive/records_read.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

namespace tarno::archive::detail {
namespace {

using Kind = Node::Kind;

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "a boolean";
    case Kind::integer:
    case Kind::unsigned_integer:
    case Kind::real:
      return "a number";
    case Kind::string:
      return "a string";
    case Kind::array:
      return "an array";
    case Kind::object:
      return "an object";
  }
  return "a value";
}

std::string wrong(std::string_view key, std::string_view expected, const Node& value) {
  return fmt::format("{}: expected {}, found {}", key, expected, kind_name(value.kind));
}

// Walks an object's members against its key table. `read(i, value)` reads the
// value of table key i and answers an error text.
template <class Read>
std::string walk(const Node& object, std::string_view record, std::initializer_list<std::string_view> keys,
                 std::uint64_t required, Read&& read) {
  if (object.kind != Kind::object) return wrong(record, "an object", object);
  std::uint64_t seen = 0;
  for (const auto& [key, value] : object.members) {
    std::size_t index = 0;
    for (std::string_view known : keys) {
      if (known == key) break;
      ++index;
    }
    if (index == keys.size()) continue;
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen & bit) != 0) return fmt::format("{}: key \"{}\" repeated", record, key);
    seen |= bit;
    if (std::string error = read(index, value); !error.empty()) return fmt::format("{}: {}", record, error);
  }
  const std::uint64_t missing = required & ~seen;
  if (missing == 0) return {};
  std::size_t index = 0;
  for (std::string_view known : keys) {
    if ((missing >> index & 1) != 0) return fmt::format("{}: key \"{}\" missing", record, known);
    ++index;
  }
  return {};
}

constexpr std::uint64_t bits(std::initializer_list<int> indexes) {
  std::uint64_t mask = 0;
  for (int i : indexes) mask |= std::uint64_t{1} << i;
  return mask;
}

std::string text(std::string_view key, const Node& v, std::string& out) {
  if (v.kind != Kind::string) return wrong(key, "a string", v);
  out = v.text;
  return {};
}

std::string optional_text(std::string_view key, const Node& v, std::optional<std::string>& out) {
  if (v.kind == Kind::null) return {};
  if (v.kind != Kind::string) return wrong(key, "a string or null", v);
  out = v.text;
  return {};
}

std::string boolean(std::string_view key, const Node& v, bool& out) {
  if (v.kind != Kind::boolean) return wrong(key, "true or false", v);
  out = v.flag;
  return {};
}

std::string optional_boolean(std::string_view key, const Node& v, std::optional<bool>& out) {
  if (v.kind == Kind::null) return {};
  bool value = false;
  if (std::string e = boolean(key, v, value); !e.empty()) return e;
  out = value;
  return {};
}

std::string int64(std::string_view key, const Node& v, std::int64_t& out) {
  if (v.kind == Kind::integer) {
    out = v.integer;
    return {};
  }
  if (v.kind == Kind::unsigned_integer &&
      v.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.unsigned_value);
    return {};
  }
  return fmt::format("{}: expected an integer within the signed 64-bit range", key);
}

std::string optional_int64(std::string_view key, const Node& v, std::optional<std::int64_t>& out) {
  if (v.kind == Kind::null) return {};
  std::int64_t value = 0;
  if (std::string e = int64(key, v, value); !e.empty()) return e;
  out = value;
  return {};
}

std::string number(std::string_view key, const Node& v, double& out) {
  switch (v.kind) {
    case Kind::integer:
      out = static_cast<double>(v.integer);
      return {};
    case Kind::unsigned_integer:
      out = static_cast<double>(v.unsigned_value);
      return {};
    case Kind::real:
      out = v.real;
      return {};
    default:
      return wrong(key, "a number", v);
  }
}

std::string optional_number(std::string_view key, const Node& v, std::optional<double>& out) {
  if (v.kind == Kind::null) return {};
  double value = 0;
  if (std::string e = number(key, v, value); !e.empty()) return e;
  out = value;
  return {};
}

template <class T, class ReadOne>
std::string array(std::string_view key, const Node& v, std::vector<T>& out, ReadOne&& read_one) {
  if (v.kind != Kind::array) return wrong(key, "an array", v);
  out.clear();
  out.reserve(v.items.size());
  for (const Node& item : v.items) {
    T value{};
    if (std::string e = read_one(item, value); !e.empty()) return e;
    out.push_back(std::move(value));
  }
  return {};
}

std::string strings(std::string_view key, const Node& v, std::vector<std::string>& out) {
  return array(key, v, out, [&](const Node& item, std::string& s) { return text(key, item, s); });
}

template <class Enum, class Match>
std::string word(std::string_view key, const Node& v, Enum& out, Match&& match) {
  if (v.kind != Kind::string) return wrong(key, "a word", v);
  auto value = match(v.text);
  if (!value) return fmt::format("{}: unknown word \"{}\"", key, v.text);
  out = *value;
  return {};
}

// ---- Metadata -----------------------------------------------------------

std::string read_contributor(const Node& v, Contributor& c) {
  return walk(v, "contributor", {"name", "role", "sort"}, bits({0}), [&](std::size_t i, const Node& x) {
    switch (i) {
      case 0:
        return text("name", x, c.name);
      case 1:
        return word("role", x, c.role, contributor_role_word);
      default:
        return optional_text("sort", x, c.sort);
    }
  });
}

std::string read_series(const Node& v, SeriesRef& s) {
  return walk(v, "series", {"name", "index"}, bits({0}), [&](std::size_t i, const Node& x) {
    return i == 0 ? text("name", x, s.name) : optional_number("index", x, s.index);
  });
}

std::string read_identifier(const Node& v, Identifier& id) {
  return walk(v, "identifier", {"type", "value"}, bits({0, 1}), [&](std::size_t i, const Node& x) {
    return i == 0 ? text("type", x, id.type) : text("value", x, id.value);
  });
}

std::string read_original(const Node& v, std::optional<Original>& out) {
  if (v.kind == Kind::null) return {};
  Original o;
  std::string e = walk(v, "original", {"title", "language"}, bits({0}), [&](std::size_t i, const Node& x) {
    return i == 0 ? text("title", x, o.title) : optional_text("language", x, o.language);
  });
  if (e.empty()) out = std::move(o);
  return e;
}

std::string read_rating(const Node& v, std::optional<std::uint8_t>& out) {
  if (v.kind == Kind::null) return {};
  if (v.kind != Kind::unsigned_integer || v.unsigned_value > 255) {
    return "rating: expected an integer from 0 to 255";
  }
  if (v.unsigned_value == 0) return {};
  if (v.unsigned_value > 10) return fmt::format("rating out of range: {} (expected 1..=10)", v.unsigned_value);
  out = static_cast<std::uint8_t>(v.unsigned_value);
  return {};
}

// Reads metadata key `i` of the table below into `m`.
std::string read_meta_value(std::size_t i, const Node& x, BookMeta& m) {
  switch (i) {
    case 0:
      return text("title", x, m.title);
    case 1:
      return optional_text("title_sort", x, m.title_sort);
    case 2:
      return optional_text("subtitle", x, m.subtitle);
    case 3:
      return optional_text("description", x, m.description);
    case 4:
      return optional_text("publisher", x, m.publisher);
    case 5:
      return optional_text("published", x, m.published);
    case 6:
      return read_rating(x, m.rating);
    case 7:
      return boolean("favourite", x, m.favourite);
    case 8:
      return array("authors", x, m.authors, read_contributor);
    case 9:
      return array("series", x, m.series, read_series);
    case 10:
      return strings("tags", x, m.tags);
    case 11:
      return strings("languages", x, m.languages);
    case 12:
      return array("identifiers", x, m.identifiers, read_identifier);
    case 13:
      return read_original(x, m.original);
    default:
      return word("kind", x, m.kind, book_kind_word);
  }
}

// ---- Book entry ----------------------------------------------------------

std::string read_position(const Node& v, std::optional<ExportPosition>& out) {
  if (v.kind == Kind::null) return {};
  ExportPosition p;
  std::string e = walk(v, "position", {"locator", "fraction"}, bits({0}), [&](std::size_t i, const Node& x) {
    return i == 0 ? text("locator", x, p.locator) : optional_number("fraction", x, p.fraction);
  });
  if (e.empty()) out = std::move(p);
  return e;
}

std::string read_bookmark(const Node& v, Bookmark& b) {
  return walk(v, "bookmark", {"locator", "fraction", "excerpt", "created_at"}, bits({0, 1, 2, 3}),
              [&](std::size_t i, const Node& x) {
                switch (i) {
                  case 0:
                    return text("locator", x, b.locator);
                  case 1:
                    return number("fraction", x, b.fraction);
                  case 2:
                    return text("excerpt", x, b.excerpt);
                  default:
                    return text("created_at", x, b.created_at);
                }
              });
}

std::string read_file(const Node& v, ExportFile& f) {
  return walk(v, "file", {"sha256", "format", "size", "path", "position", "bookmarks", "pdf_reflowable"},
              bits({0, 1, 2, 3}), [&](std::size_t i, const Node& x) {
                switch (i) {
                  case 0:
                    return text("sha256", x, f.sha256);
                  case 1:
                    return text("format", x, f.format);
                  case 2:
                    return int64("size", x, f.size);
                  case 3:
                    return text("path", x, f.path);
                  case 4:
                    return read_position(x, f.position);
                  case 5:
                    return array("bookmarks", x, f.bookmarks, read_bookmark);
                  default:
                    return optional_boolean("pdf_reflowable", x, f.pdf_reflowable);
                }
              });
}

std::string read_reading(const Node& v, std::optional<ExportReading>& out) {
  if (v.kind == Kind::null) return {};
  ExportReading r;
  std::string e = walk(v, "reading",
                       {"status", "progress", "last_opened_at", "finished_at", "origin", "origin_id", "origin_name",
                        "read_at", "started_at"},
                       bits({0}), [&](std::size_t i, const Node& x) {
                         switch (i) {
                           case 0:
                             return word("status", x, r.status, reading_status_from_word);
                           case 1:
                             return optional_number("progress", x, r.progress);
                           case 2:
                             return optional_text("last_opened_at", x, r.last_opened_at);
                           case 3:
                             return optional_text("finished_at", x, r.finished_at);
                           case 4:
                             return optional_text("origin", x, r.origin);
                           case 5:
                             return optional_text("origin_id", x, r.origin_id);
                           case 6:
                             return optional_text("origin_name", x, r.origin_name);
                           case 7:
                             return optional_text("read_at", x, r.read_at);
                           default:
                             return optional_text("started_at", x, r.started_at);
                         }
                       });
  if (e.empty()) out = std::move(r);
  return e;
}

// A map keeps the value met last for a repeated key.
std::string text_map(std::string_view key, const Node& v, std::map<std::string, std::string>& out) {
  if (v.kind != Kind::object) return wrong(key, "an object", v);
  for (const auto& [field, value] : v.members) {
    if (value.kind != Kind::string) return wrong(fmt::format("{}.{}", key, field), "a string", value);
    out[field] = value.text;
  }
  return {};
}

std::string addon_map(const Node& v, std::map<std::string, ExportAddon>& out) {
  if (v.kind != Kind::object) return wrong("provenance_addon", "an object", v);
  for (const auto& [field, value] : v.members) {
    ExportAddon addon;
    std::string e = walk(value, "provenance_addon", {"id", "at"}, bits({0, 1}), [&](std::size_t i, const Node& x) {
      return i == 0 ? text("id", x, addon.id) : text("at", x, addon.at);
    });
    if (!e.empty()) return e;
    out[field] = std::move(addon);
  }
  return {};
}

// The book entry's own keys (0-13) followed by the fifteen metadata keys.
constexpr std::size_t kOwnKeys = 14;

std::string read_book_value(std::size_t i, const Node& x, ExportBook& b) {
  switch (i) {
    case 0:
      return text("uid", x, b.uid);
    case 1:
      return text("added_at", x, b.added_at);
    case 2:
      return text("modified_at", x, b.modified_at);
    case 3:
      return optional_text("trashed_at", x, b.trashed_at);
    case 4:
      return read_reading(x, b.reading);
    case 5:
      return text_map("provenance", x, b.provenance);
    case 6:
      return addon_map(x, b.provenance_addon);
    case 7:
      return text_map("provenance_at", x, b.provenance_at);
    case 8:
      return optional_text("cover", x, b.cover);
    case 9:
      return optional_text("cover_fit", x, b.cover_fit);
    case 10:
      return optional_number("sort_pos", x, b.sort_pos);
    case 11:
      return optional_boolean("comic_rtl", x, b.comic_rtl);
    case 12:
      return optional_int64("comic_pages", x, b.comic_pages);
    case 13:
      return array("files", x, b.files, read_file);
    default:
      return read_meta_value(i - kOwnKeys, x, b.meta);
  }
}

}  // namespace

std::string read_book(const Node& entry, ExportBook& out) {
  // uid, added_at, modified_at, files and title are required.
  return walk(entry, "book",
              {"uid", "added_at", "modified_at", "trashed_at", "reading", "provenance", "provenance_addon",
               "provenance_at", "cover", "cover_fit", "sort_pos", "comic_rtl", "comic_pages", "files",
               // metadata keys, in the metadata's own order
               "title", "title_sort", "subtitle", "description", "publisher", "published", "rating", "favourite",
               "authors", "series", "tags", "languages", "identifiers", "original", "kind"},
              bits({0, 1, 2, 13, static_cast<int>(kOwnKeys)}),
              [&](std::size_t i, const Node& x) { return read_book_value(i, x, out); });
}

std::string read_collection(const Node& entry, ExportCollection& c) {
  return walk(entry, "collection", {"uid", "name", "kind", "book_kind", "query", "cloth", "glyph", "books"},
              bits({0, 1, 2, 7}), [&](std::size_t i, const Node& x) {
                switch (i) {
                  case 0:
                    return text("uid", x, c.uid);
                  case 1:
                    return text("name", x, c.name);
                  case 2:
                    return text("kind", x, c.kind);
                  case 3:
                    return word("book_kind", x, c.book_kind, book_kind_word);
                  case 4:
                    return optional_text("query", x, c.query);
                  case 5:
                    return optional_int64("cloth", x, c.cloth);
                  case 6:
                    return optional_text("glyph", x, c.glyph);
                  default:
                    return strings("books", x, c.books);
                }
              });
}

std::string read_author(const Node& entry, ExportAuthor& a) {
  return walk(entry, "author", {"name", "also"}, bits({0, 1}), [&](std::size_t i, const Node& x) {
    if (i == 0) return text("name", x, a.name);
    return array("also", x, a.also, [](const Node& item, ExportOtherName& n) {
      return walk(item, "other name", {"name", "language"}, bits({0}), [&](std::size_t j, const Node& y) {
        return j == 0 ? text("name", y, n.name) : optional_text("language", y, n.language);
      });
    });
  });
}

std::string read_root_scalars(const Node& root, Export& out) {
  return walk(root, "archive",
              {"format", "version", "library_uid", "exported_at", "app_version", "books", "collections", "authors"},
              bits({0, 1, 2, 3, 4, 5, 6}), [&](std::size_t i, const Node& x) -> std::string {
                switch (i) {
                  case 0:
                    return text("format", x, out.format);
                  case 1:
                    if (x.kind != Kind::unsigned_integer || x.unsigned_value > 0xFFFFFFFFu) {
                      return "version: expected an integer from 0 to 4294967295";
                    }
                    out.version = static_cast<std::uint32_t>(x.unsigned_value);
                    return {};
                  case 2:
                    return text("library_uid", x, out.library_uid);
                  case 3:
                    return text("exported_at", x, out.exported_at);
                  case 4:
                    return text("app_version", x, out.app_version);
                  // The elements were read as they streamed past; only the shape is left to check.
                  default:
                    return x.kind == Kind::array ? std::string() : wrong("list", "an array", x);
                }
              });
}

}  // namespace tarno::archive::detail

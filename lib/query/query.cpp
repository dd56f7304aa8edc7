// Book query values and their JSON form.
//
// Reading runs in two steps: a SAX pass builds a tree of the parts that
// matter (unknown keys are dropped there, so their values may nest at any
// depth), refusing known keys given twice and nesting of 128 levels; then the
// tree is read strictly into the value types.
#include "query/query.h"

#include <array>
#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unicode/utf8.h>

#include "base/json_text.h"
#include "textkey/unicode_text.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {

namespace filter {
bool Any::operator==(const Any& other) const { return filters == other.filters; }
Not::Not() : inner(std::make_unique<Filter>()) {}
Not::Not(Filter f) : inner(std::make_unique<Filter>(std::move(f))) {}
Not::Not(const Not& other) : inner(std::make_unique<Filter>(*other.inner)) {}
Not& Not::operator=(const Not& other) {
  if (this != &other) inner = std::make_unique<Filter>(*other.inner);
  return *this;
}
Not::~Not() = default;
bool Not::operator==(const Not& other) const {
  if (!inner || !other.inner) return inner == other.inner;
  return *inner == *other.inner;
}
}  // namespace filter

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 2> kKindWords = {"book", "comic"};
constexpr std::array<std::string_view, 7> kSortWords = {"custom", "title",     "author", "series",
                                                        "added",  "last_read", "rating"};
constexpr std::array<std::string_view, 4> kStatusWords = {"unread", "reading", "finished", "set_aside"};
constexpr std::array<std::string_view, 6> kMissingWords = {"cover", "description", "series",
                                                           "isbn",  "author",      "language"};
constexpr std::array<std::string_view, 14> kFilterWords = {
    "author",  "series",    "tag",        "collection", "format", "language", "status",
    "missing", "favourite", "min_rating", "duplicates", "any",    "not",      "text"};
constexpr std::array<std::string_view, 6> kQueryKeys = {"kind", "trash", "filters", "search", "sort", "reverse"};

constexpr std::size_t kMaxNesting = 128;  // levels at which reading fails

struct ParseFailure {
  std::string message;
};

template <std::size_t N>
std::string words_list(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
  return out;
}

// ---- step 1: the SAX pass ------------------------------------------------

enum class Role : std::uint8_t { query, filters, filter, filter_value, plain, skip };

struct Frame {
  Role role = Role::plain;
  json value;
  std::string key;
  Role next_role = Role::plain;  // role of the value after the last key
  std::vector<std::string> seen;
};

class QuerySax {
 public:
  explicit QuerySax(std::string_view text) : text_(text) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k);
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex);

  const std::string& error() const { return error_; }
  json take_root() { return std::move(root_); }

 private:
  Role child_role() const;
  bool put(json v);
  bool open(json container);
  bool close();
  void attach(json v);
  bool fail_with(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  std::string_view text_;
  std::vector<Frame> stack_;
  json root_;
  std::size_t depth_ = 0;
  std::string error_;
};

Role QuerySax::child_role() const {
  if (stack_.empty()) return Role::query;
  const Frame& top = stack_.back();
  switch (top.role) {
    case Role::skip:
      return Role::skip;
    case Role::filters:
      return Role::filter;
    case Role::query:
    case Role::filter:
      return top.next_role;
    default:
      return top.value.is_object() ? top.next_role : Role::plain;
  }
}

void QuerySax::attach(json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  if (top.value.is_object()) {
    top.value[top.key] = std::move(v);
  } else {
    top.value.push_back(std::move(v));
  }
}

bool QuerySax::put(json v) {
  if (child_role() != Role::skip) attach(std::move(v));
  return true;
}

bool QuerySax::open(json container) {
  Role role = child_role();
  const bool object = container.is_object();
  switch (role) {
    case Role::filter_value:
      role = object ? Role::filter : Role::filters;
      break;
    case Role::query:
      role = object ? Role::query : Role::plain;
      break;
    case Role::filter:
      role = object ? Role::filter : Role::plain;
      break;
    case Role::filters:
      role = object ? Role::plain : Role::filters;
      break;
    default:
      break;
  }
  if (role != Role::skip && ++depth_ >= kMaxNesting) return fail_with("recursion limit exceeded");
  stack_.push_back(Frame{role, std::move(container), {}, Role::plain, {}});
  return true;
}

bool QuerySax::close() {
  Frame frame = std::move(stack_.back());
  stack_.pop_back();
  if (frame.role == Role::skip) return true;
  --depth_;
  attach(std::move(frame.value));
  return true;
}

bool QuerySax::key(json::string_t& k) {
  Frame& top = stack_.back();
  top.key = k;
  Role next = top.role == Role::skip ? Role::skip : Role::plain;
  bool known = false;
  if (top.role == Role::query) {
    known = std::find(kQueryKeys.begin(), kQueryKeys.end(), k) != kQueryKeys.end();
    next = !known ? Role::skip : (k == "filters" ? Role::filters : Role::plain);
  } else if (top.role == Role::filter) {
    known = k == "kind" || k == "value";
    next = !known ? Role::skip : (k == "value" ? Role::filter_value : Role::plain);
  }
  if (known) {
    if (std::find(top.seen.begin(), top.seen.end(), k) != top.seen.end()) {
      return fail_with(fmt::format("duplicate field `{}`", k));
    }
    top.seen.push_back(k);
  }
  top.next_role = next;
  return true;
}

bool QuerySax::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fail_with(fmt::format("{} at line {} column {}", ex.what(), line, column));
}

// ---- step 2: the strict reading of the tree -------------------------------

std::string_view type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::number_float:
      return "floating point";
    default:
      return "integer";
  }
}

[[noreturn]] void wrong_type(const json& v, std::string_view expected) {
  throw ParseFailure{fmt::format("invalid type: {}, expected {}", type_name(v), expected)};
}

template <class E, std::size_t N>
E read_word(const json& v, const std::array<std::string_view, N>& words) {
  if (!v.is_string()) wrong_type(v, "a string");
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (s == words[i]) return static_cast<E>(i);
  }
  throw ParseFailure{fmt::format("unknown variant `{}`, expected one of {}", s, words_list(words))};
}

bool read_bool(const json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}

std::int64_t read_id(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw ParseFailure{fmt::format("invalid value: integer `{}`, expected i64", u)};
    }
    return static_cast<std::int64_t>(u);
  }
  wrong_type(v, "i64");
}

std::uint8_t read_rating(const json& v) {
  if (!v.is_number_integer()) wrong_type(v, "u8");
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) return static_cast<std::uint8_t>(v.get<std::uint64_t>());
  throw ParseFailure{fmt::format("invalid value: integer `{}`, expected u8", v.dump())};
}

const std::string& read_string(const json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get_ref<const std::string&>();
}

Filter read_filter(const json& v);

std::vector<Filter> read_filters(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<Filter> out;
  out.reserve(v.size());
  for (const json& item : v) out.push_back(read_filter(item));
  return out;
}

Filter read_filter(const json& v) {
  if (!v.is_object()) wrong_type(v, "adjacently tagged enum Filter");
  const auto kind_it = v.find("kind");
  if (kind_it == v.end()) throw ParseFailure{"missing field `kind`"};
  const auto word = read_word<std::size_t>(*kind_it, kFilterWords);
  const auto value_it = v.find("value");
  const bool unit = word == 8 || word == 10;  // favourite, duplicates
  if (unit) {
    if (value_it != v.end() && !value_it->is_null()) wrong_type(*value_it, "unit variant");
    return word == 8 ? Filter{filter::Favourite{}} : Filter{filter::Duplicates{}};
  }
  if (value_it == v.end()) throw ParseFailure{"missing field `value`"};
  const json& value = *value_it;
  switch (word) {
    case 0:
      return Filter{filter::Author{read_id(value)}};
    case 1:
      return Filter{filter::Series{read_id(value)}};
    case 2:
      return Filter{filter::Tag{read_id(value)}};
    case 3:
      return Filter{filter::Collection{read_id(value)}};
    case 4:
      return Filter{filter::Format{read_string(value)}};
    case 5:
      return Filter{filter::Language{read_string(value)}};
    case 6:
      return Filter{filter::Status{read_word<ReadingStatus>(value, kStatusWords)}};
    case 7:
      return Filter{filter::Missing{read_word<MissingPart>(value, kMissingWords)}};
    case 9:
      return Filter{filter::MinRating{read_rating(value)}};
    case 11:
      return Filter{filter::Any{read_filters(value)}};
    case 12:
      return Filter{filter::Not{read_filter(value)}};
    default:
      return Filter{filter::Text{read_string(value)}};
  }
}

BookQuery read_query(const json& v) {
  if (!v.is_object()) wrong_type(v, "struct BookQuery");
  BookQuery query;
  for (const auto& [key, value] : v.items()) {
    if (key == "kind") {
      query.kind = read_word<BookKind>(value, kKindWords);
    } else if (key == "trash") {
      query.trash = read_bool(value);
    } else if (key == "filters") {
      query.filters = read_filters(value);
    } else if (key == "search") {
      query.search = value.is_null() ? std::nullopt : std::optional<std::string>(read_string(value));
    } else if (key == "sort") {
      query.sort = read_word<BookSort>(value, kSortWords);
    } else if (key == "reverse") {
      query.reverse = read_bool(value);
    }
  }
  return query;
}

// ---- writing -------------------------------------------------------------

void write_string(std::string& out, std::string_view s) {
  out += '"';
  base::json_escape_append(out, s);
  out += '"';
}

void write_filter(std::string& out, const Filter& f);

void write_filters(std::string& out, const std::vector<Filter>& filters) {
  out += '[';
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) out += ',';
    write_filter(out, filters[i]);
  }
  out += ']';
}

struct FilterWriter {
  std::string& out;
  void operator()(const filter::Author& f) const { out += fmt::format("{}", f.id); }
  void operator()(const filter::Series& f) const { out += fmt::format("{}", f.id); }
  void operator()(const filter::Tag& f) const { out += fmt::format("{}", f.id); }
  void operator()(const filter::Collection& f) const { out += fmt::format("{}", f.id); }
  void operator()(const filter::Format& f) const { write_string(out, f.key); }
  void operator()(const filter::Language& f) const { write_string(out, f.code); }
  void operator()(const filter::Status& f) const { write_string(out, reading_status_word(f.status)); }
  void operator()(const filter::Missing& f) const { write_string(out, missing_part_word(f.part)); }
  void operator()(const filter::Favourite&) const {}
  void operator()(const filter::MinRating& f) const { out += fmt::format("{}", f.value); }
  void operator()(const filter::Duplicates&) const {}
  void operator()(const filter::Any& f) const { write_filters(out, f.filters); }
  void operator()(const filter::Not& f) const { write_filter(out, *f.inner); }
  void operator()(const filter::Text& f) const { write_string(out, f.text); }
};

void write_filter(std::string& out, const Filter& f) {
  out += "{\"kind\":";
  write_string(out, kFilterWords[f.value.index()]);
  if (!std::holds_alternative<filter::Favourite>(f.value) && !std::holds_alternative<filter::Duplicates>(f.value)) {
    out += ",\"value\":";
    std::visit(FilterWriter{out}, f.value);
  }
  out += '}';
}

// ---- smart query checks ----------------------------------------------------

Result<void> smart_filter_check(const Filter& f, unsigned depth, unsigned& nodes) {
  if (depth > kSmartMaxDepth) return fail(LibraryError::invalid("smart collection query too deep"));
  if (++nodes > kSmartMaxNodes) return fail(LibraryError::invalid("too many smart collection rules"));
  if (const auto* any = std::get_if<filter::Any>(&f.value)) {
    if (any->filters.empty()) return fail(LibraryError::invalid("empty any rule"));
    for (const Filter& child : any->filters) {
      if (auto checked = smart_filter_check(child, depth + 1, nodes); !checked) return checked;
    }
  } else if (const auto* negated = std::get_if<filter::Not>(&f.value)) {
    return smart_filter_check(*negated->inner, depth + 1, nodes);
  } else if (std::holds_alternative<filter::Collection>(f.value)) {
    return fail(LibraryError::invalid("smart collection cannot reference another collection"));
  } else if (const auto* text = std::get_if<filter::Text>(&f.value)) {
    if (text->text.size() > kSmartSearchMaxBytes) return fail(LibraryError::invalid("search text too long"));
  }
  return {};
}

// Decodes one UTF-8 scalar at `i`; an invalid byte reads as itself (never white space).
UChar32 decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  UChar32 c = 0;
  std::int32_t next = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), next, static_cast<std::int32_t>(s.size()), c);
  length = static_cast<std::size_t>(next) - i;
  return c;
}

}  // namespace

std::string_view book_kind_word(BookKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }
std::string_view book_sort_word(BookSort sort) { return kSortWords[static_cast<std::size_t>(sort)]; }
std::string_view reading_status_word(ReadingStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }
std::string_view missing_part_word(MissingPart part) { return kMissingWords[static_cast<std::size_t>(part)]; }

base::Result<BookQuery> book_query_parse(std::string_view text) {
  QuerySax sax(text);
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return base::fail("query.parse", e.what());
  }
  if (!parsed) return base::fail("query.parse", sax.error().empty() ? "unreadable query" : sax.error());
  try {
    return read_query(sax.take_root());
  } catch (const ParseFailure& failure) {
    return base::fail("query.parse", failure.message);
  } catch (const std::exception& e) {
    return base::fail("query.parse", e.what());
  }
}

std::string book_query_serialize(const BookQuery& query) {
  std::string out = "{\"kind\":";
  write_string(out, book_kind_word(query.kind));
  out += query.trash ? ",\"trash\":true" : ",\"trash\":false";
  out += ",\"filters\":";
  write_filters(out, query.filters);
  if (query.search) {
    out += ",\"search\":";
    write_string(out, *query.search);
  }
  out += ",\"sort\":";
  write_string(out, book_sort_word(query.sort));
  out += query.reverse ? ",\"reverse\":true}" : ",\"reverse\":false}";
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!textkey::detail::is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t length = 0;
    const bool space = textkey::detail::is_white_space(decode_at(text, i, length));
    i += length;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

Result<BookQuery> smart_query_prepare(const BookQuery& query) {
  BookQuery out = query;
  if (out.search) {
    const std::string_view trimmed = trim_white_space(*out.search);
    if (trimmed.empty()) {
      out.search.reset();
    } else if (trimmed.size() > kSmartSearchMaxBytes) {
      return fail(LibraryError::invalid("search text too long"));
    } else {
      out.search = std::string(trimmed);
    }
  }
  out.trash = false;
  unsigned nodes = 0;
  for (const Filter& f : out.filters) {
    if (auto checked = smart_filter_check(f, 0, nodes); !checked) return fail(checked.error());
  }
  if (out.filters.empty() && !out.search) {
    return fail(LibraryError::invalid("smart collection needs at least one rule"));
  }
  return out;
}

}  // namespace tarno::query

#include "devices/json_io.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/json_text.h"

namespace tarno::devices {
namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_number(char c) { return json_space(c) || c == ',' || c == ']' || c == '}'; }

const char* type_name(Json v) {
  switch (v.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "an array";
    case simdjson::dom::element_type::OBJECT:
      return "an object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
      return "an integer";
    case simdjson::dom::element_type::DOUBLE:
      return "a number with a fraction or exponent";
    case simdjson::dom::element_type::STRING:
      return "a string";
    case simdjson::dom::element_type::BOOL:
      return "a boolean";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
  }
  return "a value";
}

tl::unexpected<base::Error> wrong(std::string_view name, std::string_view expected, Json v) {
  return base::fail("devices.json", fmt::format("{}: expected {}, found {}", name, expected, type_name(v)));
}

// Offsets of every "-0" integer token outside strings. The cheap test runs on
// the raw bytes; only a candidate (rare: timestamps put a digit after "-0")
// pays for the exact walk that knows where strings are.
std::vector<std::size_t> negative_zeros(std::string_view text) {
  std::vector<std::size_t> found;
  bool candidate = false;
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    if (at + 2 < text.size() && !ends_number(text[at + 2])) continue;
    candidate = true;
    break;
  }
  if (!candidate) return found;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
             (i + 2 >= text.size() || ends_number(text[i + 2])))
      found.push_back(i);
  }
  return found;
}

}  // namespace

Result<Json> json_parse_strict(simdjson::dom::parser& parser, std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + kJsonPadding);
  buffer.append(text);
  buffer.resize(text.size() + kJsonPadding);
  return json_parse_strict_in_place(parser, buffer, text.size());
}

bool has_negative_zero(std::string_view text) { return !negative_zeros(text).empty(); }

Result<Json> json_parse_strict_in_place(simdjson::dom::parser& parser, std::string& buffer, std::size_t length) {
  assert(buffer.size() >= length + kJsonPadding);
  return json_parse_strict_at(parser, buffer.data(), length);
}

Result<Json> json_parse_strict_at(simdjson::dom::parser& parser, char* data, std::size_t length) {
  std::string_view text(data, length);
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
    return base::fail("devices.json", "the text starts with a byte-order mark");
  std::vector<std::size_t> zeros = negative_zeros(text);
  // "[]" has the length of "-0" and is of the wrong type for any integer member.
  for (std::size_t at : zeros) std::copy_n("[]", 2, data + at);
  Json root;
  auto error = parser.parse(data, length, false).get(root);
  // The document keeps its own copy of every string: the text can be restored.
  for (std::size_t at : zeros) std::copy_n("-0", 2, data + at);
  if (error != simdjson::SUCCESS)
    return base::fail("devices.json", fmt::format("not a JSON document: {}", simdjson::error_message(error)));
  return root;
}

int MemberReader::index_of(std::string_view key) {
  // Files written by this program list members in table order: try the next one first.
  if (cursor_ < names_.size() && names_[cursor_] == key) return static_cast<int>(cursor_++);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == key) {
      cursor_ = i + 1;
      return static_cast<int>(i);
    }
  }
  return -1;
}

Result<void> MemberReader::duplicate(std::string_view key) const {
  return base::fail("devices.json", fmt::format("{}: member \"{}\" given twice", record_, key));
}

Result<void> MemberReader::missing(std::uint32_t absent) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (absent & (1u << i))
      return base::fail("devices.json", fmt::format("{}: member \"{}\" missing", record_, names_[i]));
  return base::fail("devices.json", fmt::format("{}: a member is missing", record_));
}

Result<void> MemberReader::not_object() const {
  return base::fail("devices.json", fmt::format("{}: expected an object", record_));
}

void MemberReader::keep_extra(ExtraMembers& extra, std::string_view key, Json value) {
  extra.emplace_back(std::string(key), simdjson::minify(value));
}

Result<std::string> read_string(Json v, std::string_view name) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return wrong(name, "a string", v);
  return std::string(s);
}

Result<std::string_view> read_string_view(Json v, std::string_view name) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return wrong(name, "a string", v);
  return s;
}

Result<bool> read_bool(Json v, std::string_view name) {
  bool b = false;
  if (v.get_bool().get(b) != simdjson::SUCCESS) return wrong(name, "a boolean", v);
  return b;
}

Result<std::int64_t> read_i64(Json v, std::string_view name) {
  if (v.type() != simdjson::dom::element_type::INT64) {
    if (v.type() == simdjson::dom::element_type::UINT64)
      return base::fail("devices.json", fmt::format("{}: {} is above {}", name, v.get_uint64().value_unsafe(),
                                                    std::numeric_limits<std::int64_t>::max()));
    return wrong(name, "an integer", v);
  }
  return v.get_int64().value_unsafe();
}

Result<std::uint64_t> read_u64(Json v, std::string_view name) {
  if (v.type() == simdjson::dom::element_type::UINT64) return v.get_uint64().value_unsafe();
  if (v.type() != simdjson::dom::element_type::INT64) return wrong(name, "an unsigned integer", v);
  std::int64_t i = v.get_int64().value_unsafe();
  if (i < 0) return base::fail("devices.json", fmt::format("{}: expected an unsigned integer, found {}", name, i));
  return static_cast<std::uint64_t>(i);
}

Result<std::uint32_t> read_u32(Json v, std::string_view name) {
  auto u = read_u64(v, name);
  if (!u) return tl::unexpected(u.error());
  if (*u > std::numeric_limits<std::uint32_t>::max())
    return base::fail("devices.json", fmt::format("{}: {} is above 4294967295", name, *u));
  return static_cast<std::uint32_t>(*u);
}

Result<std::vector<std::string>> read_strings(Json v, std::string_view name) {
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) return wrong(name, "an array of strings", v);
  std::vector<std::string> out;
  out.reserve(array.size());
  for (Json e : array) {
    auto s = read_string(e, name);
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

void JsonWriter::open(char c) {
  out_ += c;
  first_.push_back(true);
}

void JsonWriter::close(char c) {
  bool empty = first_.back();
  first_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  out_ += c;
}

void JsonWriter::separate() {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  out_ += '\n';
  out_.append(2 * first_.size(), ' ');
}

void JsonWriter::key(std::string_view name) {
  separate();
  string(name);
  out_ += ": ";
}

void JsonWriter::string(std::string_view s) {
  out_ += '"';
  base::json_escape_append(out_, s);
  out_ += '"';
}

void JsonWriter::integer(std::int64_t v) { fmt::format_to(std::back_inserter(out_), "{}", v); }

void JsonWriter::unsigned_integer(std::uint64_t v) { fmt::format_to(std::back_inserter(out_), "{}", v); }

void JsonWriter::raw_value(Json v) {
  using T = simdjson::dom::element_type;
  switch (v.type()) {
    case T::OBJECT: {
      simdjson::dom::object object = v.get_object().value_unsafe();
      begin_object();
      for (auto field : object) {
        key(field.key);
        raw_value(field.value);
      }
      end_object();
      break;
    }
    case T::ARRAY: {
      simdjson::dom::array array = v.get_array().value_unsafe();
      begin_array();
      for (Json e : array) {
        element();
        raw_value(e);
      }
      end_array();
      break;
    }
    case T::STRING:
      string(v.get_string().value_unsafe());
      break;
    case T::INT64:
      integer(v.get_int64().value_unsafe());
      break;
    case T::UINT64:
      unsigned_integer(v.get_uint64().value_unsafe());
      break;
    case T::DOUBLE:
      out_ += simdjson::minify(v);
      break;
    case T::BOOL:
      boolean(v.get_bool().value_unsafe());
      break;
    case T::NULL_VALUE:
      null();
      break;
  }
}

void JsonWriter::extra(const ExtraMembers& members) {
  if (members.empty()) return;
  simdjson::dom::parser parser;
  for (const auto& [name, text] : members) {
    Json value;
    // The text was made by the reader from a valid value; should it not parse, the member is dropped.
    if (parser.parse(text).get(value) != simdjson::SUCCESS) continue;
    key(name);
    raw_value(value);
  }
}

}  // namespace tarno::devices

// Strict JSON reading and pretty writing shared by the profile table and
// devices.json: members checked once each, integers only as integer literals,
// null only where a record allows it; output indented by two spaces a level.
// Reading stands on simdjson's validating DOM parser.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "base/error.h"
#include "devices/records.h"

namespace tarno::devices {

using base::Result;
using Json = simdjson::dom::element;

// Parses `text` as exactly one JSON value. A negative zero integer ("-0") is
// turned into a value of the wrong type for every integer member, so it fails
// where it stands instead of reading as 0. REQUIRES: `parser` outlives the result.
// Errors: "devices.json" (not JSON, a byte-order mark, text after the value).
[[nodiscard]] Result<Json> json_parse_strict(simdjson::dom::parser& parser, std::string_view text);

// The same on the first `length` bytes of `buffer`, parsed in place (no copy
// of a large file). REQUIRES: buffer.size() >= length + kJsonPadding. The
// buffer is changed while parsing and given back as it was.
inline constexpr std::size_t kJsonPadding = simdjson::SIMDJSON_PADDING;
[[nodiscard]] Result<Json> json_parse_strict_in_place(simdjson::dom::parser& parser, std::string& buffer,
                                                      std::size_t length);
// The same on `length` bytes at `data`. REQUIRES: length + kJsonPadding bytes
// at `data` are readable and writable.
[[nodiscard]] Result<Json> json_parse_strict_at(simdjson::dom::parser& parser, char* data, std::size_t length);

// Whether `text` holds a negative zero integer ("-0") outside strings.
[[nodiscard]] bool has_negative_zero(std::string_view text);

// Walks the members of one object, matching names against `names` (the record's
// table, in its written order). REQUIRES: `names` has at most 32 entries.
class MemberReader {
 public:
  MemberReader(std::string_view record, std::span<const std::string_view> names) : record_(record), names_(names) {}

  // Calls `on_member(index, value)` for each known member and keeps unknown ones
  // in `extra` (when given). Errors: not an object, a member given twice, a
  // required member (bit set in `required`) missing, or on_member's error.
  template <class F>
  [[nodiscard]] Result<void> read(Json value, std::uint32_t required, ExtraMembers* extra, F&& on_member);

  // The name of member `index` (for error texts).
  [[nodiscard]] std::string_view name(int index) const { return names_[static_cast<std::size_t>(index)]; }

 private:
  int index_of(std::string_view key);
  [[nodiscard]] Result<void> duplicate(std::string_view key) const;
  [[nodiscard]] Result<void> missing(std::uint32_t absent) const;
  [[nodiscard]] Result<void> not_object() const;
  static void keep_extra(ExtraMembers& extra, std::string_view key, Json value);
  std::string_view record_;
  std::span<const std::string_view> names_;
  std::size_t cursor_ = 0;
};

// Typed readers of one member's value; `name` goes into the error text.
// Errors: "devices.json" with the expected and the found type or range.
[[nodiscard]] Result<std::string> read_string(Json v, std::string_view name);
// The same without a copy: valid while the parsed document lives.
[[nodiscard]] Result<std::string_view> read_string_view(Json v, std::string_view name);
[[nodiscard]] Result<bool> read_bool(Json v, std::string_view name);
[[nodiscard]] Result<std::int64_t> read_i64(Json v, std::string_view name);
[[nodiscard]] Result<std::uint64_t> read_u64(Json v, std::string_view name);
[[nodiscard]] Result<std::uint32_t> read_u32(Json v, std::string_view name);
[[nodiscard]] Result<std::vector<std::string>> read_strings(Json v, std::string_view name);
[[nodiscard]] inline bool is_null(Json v) { return v.is_null(); }

// Pretty JSON text in the layout of the state files: one member or element a
// line, two spaces per level, "[]" and "{}" for empty ones, no final newline.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);  // then exactly one value
  void element() { separate(); }    // before each array element
  void string(std::string_view s);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }
  void raw_value(Json v);  // any JSON value, re-indented
  void extra(const ExtraMembers& members);

 private:
  void open(char c);
  void close(char c);
  void separate();
  std::string& out_;
  std::vector<bool> first_;
};

// ---- template definition ----

template <class F>
Result<void> MemberReader::read(Json value, std::uint32_t required, ExtraMembers* extra, F&& on_member) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return not_object();
  std::uint32_t seen = 0;
  std::size_t extra_start = extra ? extra->size() : 0;
  cursor_ = 0;
  for (auto field : object) {
    int index = index_of(field.key);
    if (index < 0) {
      if (extra) {
        for (std::size_t i = extra_start; i < extra->size(); ++i)
          if ((*extra)[i].first == field.key) return duplicate(field.key);
        keep_extra(*extra, field.key, field.value);
      }
      continue;
    }
    std::uint32_t bit = 1u << index;
    if (seen & bit) return duplicate(field.key);
    seen |= bit;
    if (auto r = on_member(index, field.value); !r) return r;
  }
  if ((seen & required) != required) return missing(required & ~seen);
  return {};
}

}  // namespace tarno::devices

// Reading a pair value out of a TrueType legacy kern table. Every offset is
// checked against the table's end: the bytes come from a font file.
#include "meta/cover_font.h"

namespace tarno::meta::detail {
namespace {

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  [[nodiscard]] std::size_t size() const { return data_.size(); }
  [[nodiscard]] bool has(std::size_t at, std::size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  [[nodiscard]] std::uint8_t u8(std::size_t at) const { return data_[at]; }
  [[nodiscard]] std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  [[nodiscard]] std::uint32_t u32(std::size_t at) const { return std::uint32_t{u16(at)} << 16 | u16(at + 2); }
  [[nodiscard]] Bytes sub(std::size_t at, std::size_t n) const { return Bytes(data_.subspan(at, n)); }

 private:
  std::span<const std::uint8_t> data_;
};

std::int16_t as_signed(std::uint16_t v) { return static_cast<std::int16_t>(v); }

// Format 0: a sorted list of (left, right, value) records.
std::optional<std::int16_t> format0(const Bytes& t, std::size_t data, std::uint16_t left, std::uint16_t right) {
  if (!t.has(data, 8)) return std::nullopt;
  const std::size_t pairs = t.u16(data);
  const std::uint32_t wanted = std::uint32_t{left} << 16 | right;
  std::size_t lo = 0;
  std::size_t hi = pairs;
  while (lo < hi) {
    const std::size_t midpoint = lo + (hi - lo) / 2;
    const std::size_t at = data + 8 + midpoint * 6;
    if (!t.has(at, 6)) return std::nullopt;
    const std::uint32_t key = t.u32(at);
    if (key == wanted) return as_signed(t.u16(at + 4));
    if (key < wanted) {
      lo = midpoint + 1;
    } else {
      hi = midpoint;
    }
  }
  return std::nullopt;
}

// Class value of a format 2 class table; 0 outside its glyph range.
std::size_t class_of(const Bytes& t, std::size_t at, std::uint16_t glyph) {
  if (!t.has(at, 4)) return 0;
  const std::uint16_t first = t.u16(at);
  const std::uint16_t count = t.u16(at + 2);
  if (glyph < first || glyph - first >= count || !t.has(at + 4 + (glyph - first) * 2u, 2)) return 0;
  return t.u16(at + 4 + (glyph - first) * 2u);
}

// Format 2: class tables whose values, added, give the value's offset from
// the subtable start; the value must lie in the kerning array.
std::optional<std::int16_t> format2(const Bytes& t, std::size_t data, std::uint16_t left, std::uint16_t right) {
  if (!t.has(data, 8)) return std::nullopt;
  const std::size_t left_class = class_of(t, t.u16(data + 2), left);
  const std::size_t right_class = class_of(t, t.u16(data + 4), right);
  const std::size_t array = t.u16(data + 6);
  const std::size_t at = left_class + right_class;
  if (at < array || !t.has(at, 2)) return std::nullopt;
  return as_signed(t.u16(at));
}

// Format 3: per-glyph classes and an index table into a list of values.
std::optional<std::int16_t> format3(const Bytes& t, std::size_t data, std::uint16_t left, std::uint16_t right) {
  if (!t.has(data, 6)) return std::nullopt;
  const std::size_t glyphs = t.u16(data);
  const std::size_t values = t.u8(data + 2);
  const std::size_t left_classes = t.u8(data + 3);
  const std::size_t right_classes = t.u8(data + 4);
  if (left >= glyphs || right >= glyphs) return std::nullopt;
  const std::size_t value_at = data + 6;
  const std::size_t left_at = value_at + values * 2;
  const std::size_t right_at = left_at + glyphs;
  const std::size_t index_at = right_at + glyphs;
  if (!t.has(index_at, left_classes * right_classes)) return std::nullopt;
  const std::size_t lc = t.u8(left_at + left);
  const std::size_t rc = t.u8(right_at + right);
  if (lc >= left_classes || rc >= right_classes) return std::nullopt;
  const std::size_t index = t.u8(index_at + lc * right_classes + rc);
  if (index >= values) return std::nullopt;
  return as_signed(t.u16(value_at + index * 2));
}

std::optional<std::int16_t> subtable_pair(const Bytes& sub, int format, std::size_t header, std::uint16_t left,
                                          std::uint16_t right) {
  switch (format) {
    case 0:
      return format0(sub, header, left, right);
    case 2:
      return format2(sub, header, left, right);
    case 3:
      return format3(sub, header, left, right);
    default:
      return std::nullopt;  // format 1 is a state machine holding no pairs
  }
}

}  // namespace

std::optional<std::int16_t> kern_table_pair(std::span<const std::uint8_t> table, std::uint16_t left,
                                            std::uint16_t right) {
  const Bytes t(table);
  if (!t.has(0, 4)) return std::nullopt;
  const bool version1 = t.u16(0) == 1;  // 0x00010000 as a 32-bit version
  if (!version1 && t.u16(0) != 0) return std::nullopt;
  const std::size_t count = version1 ? (t.has(4, 4) ? t.u32(4) : 0) : t.u16(2);
  std::size_t at = version1 ? 8 : 4;
  for (std::size_t i = 0; i < count && t.has(at, version1 ? 8 : 6); ++i) {
    std::size_t length = version1 ? t.u32(at) : t.u16(at + 2);
    // A 16-bit length may have wrapped on a large last subtable: it then
    // runs to the end of the table.
    if (!version1 && (i + 1 == count || length < 6)) length = t.size() - at;
    if (length < (version1 ? 8u : 6u) || !t.has(at, length)) return std::nullopt;
    const std::uint16_t coverage = t.u16(at + 4);  // the same place in both layouts
    bool usable = false;
    int format = 0;
    if (version1) {
      format = coverage & 0xFF;
      usable = (coverage & 0x8000) == 0 && (coverage & 0x2000) == 0;  // horizontal, not a variation
    } else {
      format = coverage >> 8;
      usable = (coverage & 0x0001) != 0;
    }
    if (usable) {
      if (auto value = subtable_pair(t.sub(at, length), format, version1 ? 8 : 6, left, right)) return value;
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace tarno::meta::detail

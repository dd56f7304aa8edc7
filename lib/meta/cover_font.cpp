// The cover face: the built-in WOFF2 files are decoded to TrueType once per
// process (read-only from then on); every CoverFace parses its own FreeType
// faces from those bytes, one per script subset, and looks characters up in
// the subsets in order, so the subsets behave as one font.
#include "meta/cover_font.h"

#include <algorithm>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <woff2/decode.h>
#include <woff2/output.h>

namespace tarno::meta {
namespace {

using TtfSet = std::vector<std::string>;

// Decoded TrueType bytes of one style; empty when a file does not decode.
TtfSet decode_style(CoverStyle style) {
  TtfSet out;
  for (const std::span<const std::uint8_t> woff : cover_font_woff2(style)) {
    std::string ttf;
    ttf.reserve(std::min<std::size_t>(woff2::ComputeWOFF2FinalSize(woff.data(), woff.size()), 16u << 20));
    woff2::WOFF2StringOut sink(&ttf);
    sink.SetMaxSize(16u << 20);
    if (!woff2::ConvertWOFF2ToTTF(woff.data(), woff.size(), &sink)) return {};
    ttf.resize(sink.Size());
    out.push_back(std::move(ttf));
  }
  return out;
}

const TtfSet& ttf_of(CoverStyle style) {
  static std::once_flag once[2];
  static TtfSet sets[2];
  const int i = style == CoverStyle::italic ? 1 : 0;
  std::call_once(once[i], [&] { sets[i] = decode_style(style); });
  return sets[i];
}

std::uint32_t tag_of(std::string_view tag) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(i < tag.size() ? tag[i] : ' ');
  return value;
}

// Unicode maps in look-up order: platform 0, platform 3 encoding 1, and
// platform 3 encoding 10 when it is of format 12 or 13.
bool unicode_map(FT_CharMap map) {
  if (map->platform_id == 0) return true;
  if (map->platform_id != 3) return false;
  if (map->encoding_id == 1) return true;
  const FT_Long format = FT_Get_CMap_Format(map);
  return map->encoding_id == 10 && (format == 12 || format == 13);
}

struct Subset {
  FT_Face face = nullptr;
  std::vector<FT_CharMap> maps;
  std::vector<FT_Fixed> coords;  // design coordinates, one per axis
  std::vector<std::uint32_t> axis_tags;
  std::vector<std::uint8_t> kern;
};

}  // namespace

struct CoverFace::Impl {
  FT_Library library = nullptr;
  std::vector<Subset> subsets;

  ~Impl() {
    for (Subset& s : subsets) FT_Done_Face(s.face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

CoverFace::CoverFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CoverFace::CoverFace(CoverFace&&) noexcept = default;
CoverFace& CoverFace::operator=(CoverFace&&) noexcept = default;
CoverFace::~CoverFace() = default;

std::optional<CoverFace> CoverFace::open(CoverStyle style) {
  const TtfSet& ttf = ttf_of(style);
  if (ttf.empty()) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return std::nullopt;
  for (const std::string& bytes : ttf) {
    Subset subset;
    if (FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &subset.face) != 0) {
      return std::nullopt;
    }
    impl->subsets.push_back(subset);
    Subset& s = impl->subsets.back();
    for (FT_Int i = 0; i < s.face->num_charmaps; ++i) {
      if (unicode_map(s.face->charmaps[i])) s.maps.push_back(s.face->charmaps[i]);
    }
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(s.face, &mm) == 0) {
      for (FT_UInt a = 0; a < mm->num_axis; ++a) {
        s.coords.push_back(mm->axis[a].def);
        s.axis_tags.push_back(static_cast<std::uint32_t>(mm->axis[a].tag));
      }
      FT_Done_MM_Var(impl->library, mm);
    }
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(s.face, FT_MAKE_TAG('k', 'e', 'r', 'n'), 0, nullptr, &length) == 0 && length > 0) {
      s.kern.resize(length);
      if (FT_Load_Sfnt_Table(s.face, FT_MAKE_TAG('k', 'e', 'r', 'n'), 0, s.kern.data(), &length) != 0) s.kern.clear();
    }
  }
  return CoverFace(std::move(impl));
}

void CoverFace::set_axis(std::string_view tag, float value) {
  const std::uint32_t wanted = tag_of(tag);
  for (Subset& s : impl_->subsets) {
    const auto at = std::find(s.axis_tags.begin(), s.axis_tags.end(), wanted);
    if (at == s.axis_tags.end()) continue;
    s.coords[static_cast<std::size_t>(at - s.axis_tags.begin())] = static_cast<FT_Fixed>(value * 65536.0f);
    FT_Set_Var_Design_Coordinates(s.face, static_cast<FT_UInt>(s.coords.size()), s.coords.data());
  }
}

float CoverFace::units_per_em() const { return static_cast<float>(impl_->subsets.front().face->units_per_EM); }

std::optional<CoverGlyph> CoverFace::glyph(char32_t c) {
  for (std::size_t i = 0; i < impl_->subsets.size(); ++i) {
    Subset& s = impl_->subsets[i];
    for (FT_CharMap map : s.maps) {
      if (FT_Set_Charmap(s.face, map) != 0) continue;
      const FT_UInt id = FT_Get_Char_Index(s.face, c);
      if (id != 0 && id <= 0xFFFF) return CoverGlyph{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(id)};
    }
  }
  return std::nullopt;
}

std::optional<float> CoverFace::advance(CoverGlyph g) {
  if (g.subset >= impl_->subsets.size()) return std::nullopt;
  FT_Fixed value = 0;
  if (FT_Get_Advance(impl_->subsets[g.subset].face, g.id, FT_LOAD_NO_SCALE, &value) != 0) return std::nullopt;
  return static_cast<float>(value);
}

namespace {

// FreeType's outline steps, handed on to the flattener in font units.
int ft_move_to(const FT_Vector* p, void* user) {
  auto* sink = static_cast<OutlineFlattener*>(user);
  sink->close();
  sink->move_to(static_cast<float>(p->x), static_cast<float>(p->y));
  return 0;
}
int ft_line_to(const FT_Vector* p, void* user) {
  static_cast<OutlineFlattener*>(user)->line_to(static_cast<float>(p->x), static_cast<float>(p->y));
  return 0;
}
int ft_conic_to(const FT_Vector* c, const FT_Vector* p, void* user) {
  static_cast<OutlineFlattener*>(user)->quad_to(static_cast<float>(c->x), static_cast<float>(c->y),
                                                static_cast<float>(p->x), static_cast<float>(p->y));
  return 0;
}
int ft_cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* p, void* user) {
  static_cast<OutlineFlattener*>(user)->cubic_to(static_cast<float>(c1->x), static_cast<float>(c1->y),
                                                 static_cast<float>(c2->x), static_cast<float>(c2->y),
                                                 static_cast<float>(p->x), static_cast<float>(p->y));
  return 0;
}

}  // namespace

bool CoverFace::outline(CoverGlyph g, OutlineFlattener& sink) {
  if (g.subset >= impl_->subsets.size()) return false;
  FT_Face face = impl_->subsets[g.subset].face;
  if (FT_Load_Glyph(face, g.id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return false;
  FT_BBox box{};
  FT_Outline_Get_CBox(&slot->outline, &box);
  if (box.xMin < -32768 || box.yMin < -32768 || box.xMax > 32767 || box.yMax > 32767) return false;
  const FT_Outline_Funcs funcs{ft_move_to, ft_line_to, ft_conic_to, ft_cubic_to, 0, 0};
  sink.current = sink.contour_start = {};
  if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0) return false;
  sink.close();
  return true;
}

std::span<const std::uint8_t> CoverFace::kern_table(std::uint16_t subset) const {
  if (subset >= impl_->subsets.size()) return {};
  return impl_->subsets[subset].kern;
}

std::u32string utf8_chars(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Offsets go through int32_t in ICU's macro: walk in bounded windows.
    const std::size_t window = std::min<std::size_t>(text.size() - i, 1u << 30);
    int32_t j = 0;
    UChar32 c = 0;
    U8_NEXT(text.data() + i, j, static_cast<int32_t>(window), c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    i += static_cast<std::size_t>(j);
  }
  return out;
}

std::string utf8_text(std::u32string_view chars) {
  std::string out;
  for (const char32_t c : chars) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return out;
}

namespace {

std::u32string nfc_chars(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const std::string clean = utf8_text(utf8_chars(text));
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  if (U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = std::move(normalized);
  }
  std::string out;
  u.toUTF8String(out);
  return utf8_chars(out);
}

bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  const int8_t type = u_charType(u);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
         type == U_OTHER_NUMBER;
}

CoverGlyph glyph_or_notdef(CoverFace& face, char32_t c) { return face.glyph(c).value_or(CoverGlyph{}); }

}  // namespace

bool cover_font_covers_text(std::string_view text) {
  std::optional<CoverFace> face = CoverFace::open(CoverStyle::upright);
  if (!face) return false;
  std::size_t counted = 0;
  std::size_t found = 0;
  for (const char32_t c : nfc_chars(text)) {
    if (!letter_or_digit(c)) continue;
    ++counted;
    if (face->glyph(c)) ++found;
  }
  return counted == 0 || 2 * found >= counted;
}

float cover_pair_kerning(CoverFace& face, CoverGlyph left, CoverGlyph right) {
  // Glyphs of two subsets are two fonts' glyphs: no table holds such a pair.
  if (left.subset != right.subset) return 0.0f;
  const auto table = face.kern_table(left.subset);
  if (table.empty()) return 0.0f;
  return static_cast<float>(detail::kern_table_pair(table, left.id, right.id).value_or(0));
}

float cover_line_measure(CoverFace& face, std::string_view text, float size, float tracking) {
  const std::u32string chars = utf8_chars(text);
  if (chars.empty()) return 0.0f;
  const float scale = size / face.units_per_em();
  CoverGlyph previous = glyph_or_notdef(face, chars[0]);
  float width = face.advance(previous).value_or(0.0f) * scale;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    const CoverGlyph g = glyph_or_notdef(face, chars[i]);
    width = width + cover_pair_kerning(face, previous, g) * scale;
    width = width + face.advance(g).value_or(0.0f) * scale;
    previous = g;
  }
  if (chars.size() >= 2) width = width + tracking * static_cast<float>(chars.size() - 1);
  return width;
}

}  // namespace tarno::meta

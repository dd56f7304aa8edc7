#include "meta/cloth_cover.h"

#include <optional>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "meta/cloth.h"
#include "meta/cover_font.h"
#include "meta/cover_layout.h"
#include "image/encode.h"

namespace tarno::meta {
namespace {

constexpr float kCentreX = 627.0f;     // middle of the outer frame (136 to 1118)
constexpr float kWrapWidth = 765.96f;  // 0.78 of the outer frame's width
constexpr int kJpegQuality = 85;

struct Rect {
  std::int32_t x, y, w, h;
};
constexpr Rect kOuterFrame[] = {{136, 99, 982, 4}, {136, 1697, 982, 4}, {136, 103, 4, 1594}, {1114, 103, 4, 1594}};
constexpr Rect kInnerFrame[] = {{153, 116, 948, 2}, {153, 1682, 948, 2}, {153, 118, 2, 1564}, {1099, 118, 2, 1564}};
constexpr Rect kRule = {470, 662, 314, 4};

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  const std::string clean = utf8_text(utf8_chars(text));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(clean);
  if (U_FAILURE(status)) return clean;
  icu::UnicodeString normalized = normalizer->normalize(u, status);
  if (U_FAILURE(status)) return clean;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8_text(utf8_chars(text)));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::u32string trimmed(std::string_view text) {
  std::u32string chars = utf8_chars(text);
  std::size_t begin = 0;
  while (begin < chars.size() && detail::cover_white_space(chars[begin])) ++begin;
  std::size_t end = chars.size();
  while (end > begin && detail::cover_white_space(chars[end - 1])) --end;
  return chars.substr(begin, end - begin);
}

bool letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  const int8_t type = u_charType(u);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
         type == U_OTHER_NUMBER;
}

std::optional<CoverFace> block_face(const ClothTextBlock& block) {
  std::optional<CoverFace> face = CoverFace::open(block.style);
  if (face) {
    face->set_axis("wght", block.wght);
    face->set_axis("opsz", block.opsz);
  }
  return face;
}

ClothTextBlock block_of(CoverStyle style, float wght, float opsz, float size, float tracking, float opacity) {
  ClothTextBlock block;
  block.style = style;
  block.wght = wght;
  block.opsz = opsz;
  block.size = size;
  block.tracking = tracking;
  block.opacity = opacity;
  return block;
}

// Wraps `text` for the block; no lines when its face cannot be read.
std::vector<std::string> wrap(const ClothTextBlock& block, const std::string& text, std::size_t max_lines,
                              float width) {
  std::optional<CoverFace> face = block_face(block);
  if (!face) return {};
  return cover_text_wrap(*face, text, max_lines, block.size, block.tracking, width);
}

float title_size(std::size_t chars) {
  if (chars < 15) return 105.6f;
  if (chars < 33) return 86.4f;
  return 69.6f;
}

void draw_block(CoverCanvas& canvas, const ClothTextBlock& block, std::uint32_t ink, std::uint32_t shadow,
                float shadow_opacity) {
  if (block.lines.empty()) return;
  std::optional<CoverFace> face = block_face(block);
  if (!face) return;
  for (const ClothTextBlock::Line& line : block.lines) {
    if (block.shadow_offset != 0.0f) {
      cover_line_draw(canvas, *face, line.text, shadow, block.size, block.tracking, kCentreX + block.shadow_offset,
                      line.baseline + block.shadow_offset, shadow_opacity);
    }
    cover_line_draw(canvas, *face, line.text, ink, block.size, block.tracking, kCentreX, line.baseline, block.opacity);
  }
}

}  // namespace

namespace detail {

std::size_t cloth_swatch_index(std::string_view title) {
  std::uint32_t h = 0x811C9DC5u;
  for (const char32_t c : utf8_chars(nfc(title))) h = (h ^ static_cast<std::uint32_t>(c)) * 0x01000193u;
  return h % 8;
}

std::string cloth_initial(std::string_view title) {
  for (const char32_t c : utf8_chars(nfc(title))) {
    if (letter_or_digit(c)) return upper(utf8_text(std::u32string(1, c)));
  }
  return "T";
}

}  // namespace detail

ClothCoverLayout cloth_cover_layout(const ClothCoverText& text) {
  ClothCoverLayout layout;
  layout.swatch = detail::cloth_swatch_index(text.title);
  const float off = kClothPalette[layout.swatch].light ? 3.0f : -3.0f;

  layout.initial = block_of(CoverStyle::upright, 400, 36, 288, 0, 0.94f);
  layout.initial.shadow_offset = off;
  if (block_face(layout.initial)) layout.initial.lines.push_back({detail::cloth_initial(text.title), 531.0f});

  std::u32string title = trimmed(text.title);
  if (title.empty()) title = U"Untitled";
  const float size = title_size(title.size());
  const float pitch = 1.24f * size;
  layout.title = block_of(CoverStyle::upright, 600, 24, size, 0, 0.96f);
  layout.title.shadow_offset = 0.7f * off;
  const auto title_lines = wrap(layout.title, utf8_text(title), 5, kWrapWidth);
  for (std::size_t i = 0; i < title_lines.size(); ++i) {
    layout.title.lines.push_back({title_lines[i], static_cast<float>(i) * pitch + (0.85f * size + 747.0f)});
  }
  // A title that could not be drawn still takes the room of one line.
  const float title_height = pitch * static_cast<float>(std::max<std::size_t>(title_lines.size(), 1));

  layout.series = block_of(CoverStyle::italic, 400, 14, 48, 0, 0.78f);
  if (!trimmed(text.series).empty()) {
    const float first = ((title_height + 747.0f) + 57.6f) + 40.8f;
    const auto lines = wrap(layout.series, text.series, 2, kWrapWidth);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      layout.series.lines.push_back({lines[i], static_cast<float>(i) * 63.36f + first});
    }
  }

  const std::string author = upper(utf8_text(trimmed(text.author)));
  const float author_size = utf8_chars(author).size() < 27 ? 43.2f : 37.2f;
  layout.author = block_of(CoverStyle::upright, 500, 12, author_size, 0.14f * author_size, 0.86f);
  if (!author.empty()) {
    const float author_pitch = 1.45f * author_size;
    const auto lines = wrap(layout.author, author, 2, 796.5984f);  // 1.04 of the title width
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto above = static_cast<float>(lines.size() - 1 - i);
      layout.author.lines.push_back({lines[i], 1614.6f - above * author_pitch});
    }
  }
  return layout;
}

std::vector<std::uint8_t> cloth_cover_render(const ClothCoverText& text) {
  const ClothCoverLayout layout = cloth_cover_layout(text);
  const ClothSwatch& swatch = kClothPalette[layout.swatch];
  const std::uint32_t ink = pack_rgb(swatch.ink);
  const std::uint32_t shadow = swatch.light ? pack_rgb({255, 255, 255}) : 0u;
  const float shadow_opacity = swatch.light ? 0.32f : 0.36f;

  CoverCanvas canvas;
  cloth_texture_paint(canvas, layout.swatch);
  for (const Rect& r : kOuterFrame) fill_rect_blend(canvas, r.x, r.y, r.w, r.h, ink, swatch.light ? 0.34f : 0.28f);
  for (const Rect& r : kInnerFrame) fill_rect_blend(canvas, r.x, r.y, r.w, r.h, ink, swatch.light ? 0.16f : 0.12f);
  draw_block(canvas, layout.initial, ink, shadow, shadow_opacity);
  fill_rect_blend(canvas, kRule.x, kRule.y, kRule.w, kRule.h, ink, 0.58f);
  draw_block(canvas, layout.title, ink, shadow, shadow_opacity);
  draw_block(canvas, layout.series, ink, shadow, shadow_opacity);
  draw_block(canvas, layout.author, ink, shadow, shadow_opacity);

  const auto jpeg = image::jpeg_encode_rgb(canvas.pixels.data(), canvas.width, canvas.height,
                                           std::size_t{canvas.width} * 3, kJpegQuality);
  if (!jpeg) return {};
  return {jpeg->begin(), jpeg->end()};
}

}  // namespace tarno::meta

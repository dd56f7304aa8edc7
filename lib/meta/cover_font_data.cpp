#include "meta/cover_font_data.h"

#ifndef TB_COVER_FONT_DIR
#error "TB_COVER_FONT_DIR must name the folder of the cover font files"
#endif

// Each file is pulled in whole by the assembler, between a start and an end
// label; a byte array in C++ source would cost the compiler far more.
#define TB_COVER_FONT(sym, file)              \
  asm(".pushsection .rodata\n"                \
      ".balign 16\n"                          \
      ".globl " #sym "\n" #sym                \
      ":\n"                                   \
      ".incbin \"" TB_COVER_FONT_DIR "/" file \
      "\"\n"                                  \
      ".globl " #sym "_end\n" #sym            \
      "_end:\n"                               \
      ".popsection\n");                       \
  extern "C" const std::uint8_t sym[];        \
  extern "C" const std::uint8_t sym##_end[];

TB_COVER_FONT(tb_literata_latin_n, "literata-latin-standard-normal.woff2")
TB_COVER_FONT(tb_literata_latin_ext_n, "literata-latin-ext-standard-normal.woff2")
TB_COVER_FONT(tb_literata_cyrillic_n, "literata-cyrillic-standard-normal.woff2")
TB_COVER_FONT(tb_literata_cyrillic_ext_n, "literata-cyrillic-ext-standard-normal.woff2")
TB_COVER_FONT(tb_literata_greek_n, "literata-greek-standard-normal.woff2")
TB_COVER_FONT(tb_literata_greek_ext_n, "literata-greek-ext-standard-normal.woff2")
TB_COVER_FONT(tb_literata_vietnamese_n, "literata-vietnamese-standard-normal.woff2")
TB_COVER_FONT(tb_literata_latin_i, "literata-latin-standard-italic.woff2")
TB_COVER_FONT(tb_literata_latin_ext_i, "literata-latin-ext-standard-italic.woff2")
TB_COVER_FONT(tb_literata_cyrillic_i, "literata-cyrillic-standard-italic.woff2")
TB_COVER_FONT(tb_literata_cyrillic_ext_i, "literata-cyrillic-ext-standard-italic.woff2")
TB_COVER_FONT(tb_literata_greek_i, "literata-greek-standard-italic.woff2")
TB_COVER_FONT(tb_literata_greek_ext_i, "literata-greek-ext-standard-italic.woff2")
TB_COVER_FONT(tb_literata_vietnamese_i, "literata-vietnamese-standard-italic.woff2")

namespace tarno::meta {
namespace {

std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::vector<std::span<const std::uint8_t>> cover_font_woff2(CoverStyle style) {
  if (style == CoverStyle::italic) {
    return {between(tb_literata_latin_i, tb_literata_latin_i_end),
            between(tb_literata_latin_ext_i, tb_literata_latin_ext_i_end),
            between(tb_literata_cyrillic_i, tb_literata_cyrillic_i_end),
            between(tb_literata_cyrillic_ext_i, tb_literata_cyrillic_ext_i_end),
            between(tb_literata_greek_i, tb_literata_greek_i_end),
            between(tb_literata_greek_ext_i, tb_literata_greek_ext_i_end),
            between(tb_literata_vietnamese_i, tb_literata_vietnamese_i_end)};
  }
  return {between(tb_literata_latin_n, tb_literata_latin_n_end),
          between(tb_literata_latin_ext_n, tb_literata_latin_ext_n_end),
          between(tb_literata_cyrillic_n, tb_literata_cyrillic_n_end),
          between(tb_literata_cyrillic_ext_n, tb_literata_cyrillic_ext_n_end),
          between(tb_literata_greek_n, tb_literata_greek_n_end),
          between(tb_literata_greek_ext_n, tb_literata_greek_ext_n_end),
          between(tb_literata_vietnamese_n, tb_literata_vietnamese_n_end)};
}

}  // namespace tarno::meta

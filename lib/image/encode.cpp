#include "pdf/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tarno::pdf {

namespace {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
void no_output(j_common_ptr) {}

// C-style on purpose: libjpeg reports errors by longjmp, so nothing with a
// destructor may live in this frame.
bool encode(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::size_t stride, int quality,
            unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo;
  ErrorJump err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = error_exit;
  err.mgr.output_message = no_output;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::optional<std::string> jpeg_encode_rgb(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                           std::size_t stride, int quality) {
  if (width == 0 || height == 0 || width > 65'535 || height > 65'535) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = encode(rgb, width, height, stride, quality, &out, &size);
  if (!ok || out == nullptr) {
    std::free(out);
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

}  // namespace tarno::pdf

// Decoding by content with bounds checked before the pixel buffer exists.
//
// Invariants:
//  1. Every size is computed in 64 bits and compared with the limits before
//     an allocation that depends on it.
//  2. libjpeg reports errors by longjmp: the functions that call it keep no
//     object with a destructor in their frame.
//  3. Only the first frame of an animated GIF is decoded.
#include "meta/image_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <gif_lib.h>
#include <jpeglib.h>
// jerror.h after jpeglib.h: it needs its types.
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

namespace tarno::meta {

std::string_view cover_error_name(CoverError error) {
  switch (error) {
    case CoverError::Undecodable:
      return "Undecodable";
    case CoverError::TooLarge:
      return "TooLarge";
    case CoverError::Io:
      return "Io";
  }
  return "Undecodable";
}

namespace {

enum class Format { jpeg, png, gif, webp };

using Fail = tl::unexpected<CoverError>;

std::optional<Format> detect(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return Format::png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::jpeg;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::gif;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::webp;
  return std::nullopt;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int code;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErr*>(cinfo->err);
  err->code = cinfo->err->msg_code;
  std::longjmp(err->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

// Data that ends early only draws a warning in libjpeg, which then pads the
// picture with grey; a cut-off file is not a usable image, so it fails here.
void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(cinfo);
}

bool jpeg_limit_error(int code) { return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE; }

struct JpegJob {
  const std::string_view* bytes;
  std::uint64_t max_alloc;
  bool header_only;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* out;  // width * height * 4, provided by the caller on the second call
  int error_code;
};

// Returns 0 on success, 1 on a decoding error (error_code says which).
int jpeg_run(JpegJob* job) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  err.mgr.emit_message = jpeg_warning;
  err.code = 0;
  if (setjmp(err.jump)) {
    job->error_code = err.code;
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(job->max_alloc, 1ull << 40));
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(job->bytes->data()),
               static_cast<unsigned long>(job->bytes->size()));
  jpeg_read_header(&cinfo, TRUE);
  job->width = cinfo.image_width;
  job->height = cinfo.image_height;
  if (job->header_only || job->out == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = job->out + static_cast<std::size_t>(cinfo.output_scanline) * job->width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      // Adobe's inverted CMYK, the form libjpeg hands back for such files.
      std::uint8_t* p = row;
      for (std::uint32_t x = 0; x < job->width; ++x, p += 4) {
        const unsigned k = p[3];
        p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
        p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
        p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// ---- GIF -------------------------------------------------------------------

struct GifSource {
  std::string_view bytes;
  std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), src->bytes.size() - src->pos);
  std::memcpy(buf, src->bytes.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

struct GifClose {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};

bool gif_first_frame(std::string_view bytes, DecodedImage& img) {
  GifSource src{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&src, gif_read, &error));
  if (!gif) return false;
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return false;
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0) return false;
    const std::uint64_t fw = static_cast<std::uint64_t>(d.Width);
    const std::uint64_t fh = static_cast<std::uint64_t>(d.Height);
    // The frame may not be larger than the canvas checked against the limits.
    if (fw > img.width || fh > img.height) return false;
    std::vector<GifPixelType> line(fw);
    std::vector<int> rows;
    if (d.Interlace) {
      for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (std::uint64_t y = static_cast<std::uint64_t>(start); y < fh; y += static_cast<std::uint64_t>(step)) {
          rows.push_back(static_cast<int>(y));
        }
      }
    } else {
      for (std::uint64_t y = 0; y < fh; ++y) rows.push_back(static_cast<int>(y));
    }
    for (const int y : rows) {
      if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) != GIF_OK) return false;
      const std::int64_t cy = static_cast<std::int64_t>(d.Top) + y;
      if (cy < 0 || cy >= static_cast<std::int64_t>(img.height)) continue;
      for (std::uint64_t x = 0; x < fw; ++x) {
        const std::int64_t cx = static_cast<std::int64_t>(d.Left) + static_cast<std::int64_t>(x);
        if (cx < 0 || cx >= static_cast<std::int64_t>(img.width)) continue;
        const int index = line[x];
        std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(cy) * img.width + static_cast<std::size_t>(cx)) * 4];
        if (index == transparent || index >= map->ColorCount) continue;  // stays transparent
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    return true;
  }
}

// ---- header and decode -------------------------------------------------------

tl::expected<ImageSize, CoverError> read_size(Format format, std::string_view b, std::uint64_t max_alloc) {
  switch (format) {
    case Format::png:
      // Signature, then the IHDR chunk: length, type, width, height.
      if (b.size() < 24 || b.substr(12, 4) != "IHDR") return Fail(CoverError::Undecodable);
      return ImageSize{be32(b, 16), be32(b, 20)};
    case Format::gif:
      if (b.size() < 10) return Fail(CoverError::Undecodable);
      return ImageSize{le16(b, 6), le16(b, 8)};
    case Format::webp: {
      int w = 0;
      int h = 0;
      if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &w, &h)) {
        return Fail(CoverError::Undecodable);
      }
      return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    case Format::jpeg: {
      JpegJob job{&b, max_alloc, true, 0, 0, nullptr, 0};
      if (jpeg_run(&job) != 0)
        return Fail(jpeg_limit_error(job.error_code) ? CoverError::TooLarge : CoverError::Undecodable);
      return ImageSize{job.width, job.height};
    }
  }
  return Fail(CoverError::Undecodable);
}

// Bytes the decoder needs besides the RGBA output, by format.
std::uint64_t working_bytes(Format format, std::uint64_t w, std::uint64_t h) {
  switch (format) {
    case Format::png:
      return w * 8 * 2;  // two rows at 16 bits per channel
    case Format::gif:
      return w * 2;  // one line of indices
    case Format::webp:
      return w * 16;  // row caches
    case Format::jpeg:
      return w * h * 6;  // a progressive file's coefficients
  }
  return 0;
}

bool decode_png(std::string_view b, DecodedImage& img) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) return false;
  if (image.width != img.width || image.height != img.height) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  const bool ok = png_image_finish_read(&image, nullptr, img.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace

tl::expected<ImageSize, CoverError> image_header_size(std::string_view bytes, std::uint32_t max_side,
                                                      std::uint64_t max_alloc) {
  const auto format = detect(bytes);
  if (!format) return Fail(CoverError::Undecodable);
  auto size = read_size(*format, bytes, max_alloc);
  if (!size) return size;
  if (size->width > max_side || size->height > max_side) return Fail(CoverError::TooLarge);
  if (static_cast<std::uint64_t>(size->width) * size->height * 4 > max_alloc) return Fail(CoverError::TooLarge);
  return size;
}

tl::expected<DecodedImage, CoverError> image_decode_bounded(std::string_view bytes, const ImageDecodeLimits& limits) {
  const auto format = detect(bytes);
  if (!format) return Fail(CoverError::Undecodable);
  const auto size = read_size(*format, bytes, limits.max_alloc);
  if (!size) return Fail(size.error());
  const std::uint64_t w = size->width;
  const std::uint64_t h = size->height;
  if (w == 0 || h == 0) return Fail(CoverError::Undecodable);
  if (w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels) return Fail(CoverError::TooLarge);
  const std::uint64_t output = w * h * 4;
  if (output + working_bytes(*format, w, h) > limits.max_alloc) return Fail(CoverError::TooLarge);

  DecodedImage img;
  img.width = size->width;
  img.height = size->height;
  img.rgba.assign(static_cast<std::size_t>(output), 0);
  bool ok = false;
  switch (*format) {
    case Format::png:
      ok = decode_png(bytes, img);
      break;
    case Format::gif:
      ok = gif_first_frame(bytes, img);
      break;
    case Format::webp:
      ok = WebPDecodeRGBAInto(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), img.rgba.data(),
                              img.rgba.size(), static_cast<int>(w * 4)) != nullptr;
      break;
    case Format::jpeg: {
      JpegJob job{&bytes, limits.max_alloc - output, false, 0, 0, img.rgba.data(), 0};
      if (jpeg_run(&job) != 0) {
        return Fail(jpeg_limit_error(job.error_code) ? CoverError::TooLarge : CoverError::Undecodable);
      }
      ok = job.width == img.width && job.height == img.height;
      break;
    }
  }
  if (!ok) return Fail(CoverError::Undecodable);
  return img;
}

tl::expected<DecodedImage, CoverError> image_decode_bounded(const std::vector<std::uint8_t>& bytes,
                                                            const ImageDecodeLimits& limits) {
  return image_decode_bounded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

}  // namespace tarno::meta

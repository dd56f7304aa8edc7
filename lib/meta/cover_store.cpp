// The cover cache.
//
// Invariants:
//  1. A file appears under its final name only whole: written to a
//     ".partial-" file, flushed to disk, then renamed over the target.
//  2. Paths are built from a key only after it is known to be one plain file
//     name, so no key can reach outside the cache root.
//
//   cover_store --(both files present and whole)--> header read, no write
//        \--(otherwise)--> image_decode_bounded --> cover_image_save
//                             --> cover_file_write(cover) --> cover_file_write(thumb)
#include "meta/cover_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <vector>

#include "image/encode.h"

namespace tarno::meta {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> partial_counter{0};

using Fail = tl::unexpected<CoverError>;

bool valid_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (const char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A key that cannot name anything but one file inside its shard folder.
std::string file_name_part(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (out.empty() || out == "." || out == "..") return std::string(1, '_');
  return out;
}

bool plain_file_name(std::string_view key) { return !key.empty() && file_name_part(key) == key; }

std::string shard(std::string_view key) {
  // Two bytes that form whole characters, else "00".
  if (key.size() < 2) return "00";
  const auto second = static_cast<unsigned char>(key[1]);
  const auto first = static_cast<unsigned char>(key[0]);
  if (first >= 0x80 || second >= 0x80) {
    const bool third_is_trail = key.size() > 2 && (static_cast<unsigned char>(key[2]) & 0xC0) == 0x80;
    if (first >= 0xC0 && first < 0xE0 && (second & 0xC0) == 0x80 && !third_is_trail)
      return std::string(key.substr(0, 2));
    return "00";
  }
  const std::string s(key.substr(0, 2));
  return (s == "..") ? "00" : file_name_part(s);
}

std::string_view extension_for(std::string_view media_type) {
  if (media_type == "image/png") return "png";
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/webp") return "webp";
  return "jpg";
}

fs::path cover_path_for(const fs::path& root, std::string_view key, std::string_view media_type) {
  return root / "covers" / shard(key) / (std::string(key) + "." + std::string(extension_for(media_type)));
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string_view as_view(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Whether the stored cover holds exactly `bytes`.
bool same_content(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || size != bytes.size()) return false;
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 16);
  std::size_t at = 0;
  while (in && at < bytes.size()) {
    in.read(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), bytes.size() - at)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 || bytes.compare(at, got, std::string_view(buf.data(), got)) != 0) return false;
    at += got;
  }
  return at == bytes.size();
}

// Whether the stored thumbnail has a readable JPEG header.
bool thumbnail_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.size() >= 4 && head.substr(0, 3) == "\xFF\xD8\xFF" && image_header_size(head, 450, 1u << 20).has_value();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

tl::expected<void, CoverError> cover_file_write(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return Fail(CoverError::Io);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Fail(CoverError::Io);
  const fs::path temp =
      parent / (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(partial_counter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(CoverError::Io);
  // Flushed before the rename: after a crash the final name holds the old
  // file or the whole new one, never an empty or half-written file.
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Fail(CoverError::Io);
  }
  return {};
}

fs::path thumbnail_path(const fs::path& root, std::string_view key) {
  return root / "thumbs" / shard(key) / (file_name_part(key) + ".jpg");
}

std::optional<FoundCover> cover_file_find(const fs::path& root, std::string_view key) {
  if (!plain_file_name(key)) return std::nullopt;
  struct Kind {
    std::string_view ext;
    std::string_view media_type;
  };
  constexpr Kind kKinds[] = {{"jpg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}, {"webp", "image/webp"}};
  for (const Kind& k : kKinds) {
    fs::path p = root / "covers" / shard(key) / (std::string(key) + "." + std::string(k.ext));
    if (regular_file(p)) return FoundCover{std::move(p), std::string(k.media_type)};
  }
  return std::nullopt;
}

DecodedImage image_reduce(const DecodedImage& src, std::uint32_t width, std::uint32_t height) {
  // Separable area averaging: each target pixel is the mean of the source
  // area it covers, partial source pixels weighted by their overlap.
  auto weights = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<std::pair<std::uint32_t, double>>> out(to);
    const double scale = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
      const double a = i * scale;
      const double b = (i + 1) * scale;
      for (auto s = static_cast<std::uint32_t>(a); s < from && s < b; ++s) {
        const double overlap = std::min<double>(s + 1, b) - std::max<double>(s, a);
        if (overlap > 0) out[i].emplace_back(s, overlap / scale);
      }
    }
    return out;
  };
  const auto wx = weights(src.width, width);
  const auto wy = weights(src.height, height);
  std::vector<float> rows(static_cast<std::size_t>(width) * src.height * 4);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* in = &src.rgba[static_cast<std::size_t>(y) * src.width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& [s, w] : wx[x])
        for (int c = 0; c < 4; ++c) acc[c] += static_cast<float>(in[s * 4 + static_cast<std::uint32_t>(c)] * w);
      for (int c = 0; c < 4; ++c)
        rows[(static_cast<std::size_t>(y) * width + x) * 4 + static_cast<std::size_t>(c)] = acc[c];
    }
  }
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& [s, w] : wy[y])
        for (int c = 0; c < 4; ++c)
          acc[c] +=
              static_cast<float>(rows[(static_cast<std::size_t>(s) * width + x) * 4 + static_cast<std::size_t>(c)] * w);
      for (int c = 0; c < 4; ++c) {
        const float v = std::round(acc[c]);
        out.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

std::optional<std::string> cover_thumbnail_jpeg(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  const DecodedImage* pic = &image;
  DecodedImage reduced;
  if (image.width > 300 || image.height > 450) {
    const double factor = std::min(300.0 / image.width, 450.0 / image.height);
    const auto side = [factor](std::uint32_t s) {
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(s * factor)));
    };
    reduced = image_reduce(image, side(image.width), side(image.height));
    pic = &reduced;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pic->width) * pic->height * 3);
  for (std::size_t i = 0, n = static_cast<std::size_t>(pic->width) * pic->height; i < n; ++i) {
    const unsigned a = pic->rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = pic->rgba[i * 4 + static_cast<std::size_t>(c)];
      rgb[i * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((v * a + 255 * (255 - a)) / 255);
    }
  }
  return image::jpeg_encode_rgb(rgb.data(), pic->width, pic->height, static_cast<std::size_t>(pic->width) * 3, 80);
}

tl::expected<StoredCover, CoverError> cover_image_save(const fs::path& root, std::string_view key,
                                                       const ExtractedCover& cover, const DecodedImage& image) {
  if (!valid_key(key)) return Fail(CoverError::Io);
  StoredCover stored{cover_path_for(root, key, cover.media_type), thumbnail_path(root, key), image.width, image.height};
  const auto thumb = cover_thumbnail_jpeg(image);
  if (!thumb) return Fail(CoverError::Io);
  if (auto w = cover_file_write(stored.cover_path, as_view(cover.bytes)); !w) return Fail(w.error());
  if (auto w = cover_file_write(stored.thumb_path, *thumb); !w) return Fail(w.error());
  return stored;
}

tl::expected<StoredCover, CoverError> cover_store(const fs::path& root, std::string_view key,
                                                  const ExtractedCover& cover) {
  if (!valid_key(key)) return Fail(CoverError::Io);
  const fs::path cover_path = cover_path_for(root, key, cover.media_type);
  const fs::path thumb_path = thumbnail_path(root, key);
  const std::string_view bytes = as_view(cover.bytes);
  // Files already in place are used only when they are whole: a file left
  // empty or cut short (say, by a crash on a build that did not flush) is
  // written again rather than served for good.
  if (regular_file(cover_path) && regular_file(thumb_path) && same_content(cover_path, bytes) &&
      thumbnail_whole(thumb_path)) {
    const auto size = image_header_size(bytes, kCoverDecodeLimits.max_side, kCoverDecodeLimits.max_alloc);
    if (!size) return Fail(CoverError::Undecodable);
    return StoredCover{cover_path, thumb_path, size->width, size->height};
  }
  auto image = image_decode_bounded(bytes, kCoverDecodeLimits);
  if (!image) return Fail(image.error());
  return cover_image_save(root, key, cover, *image);
}

}  // namespace tarno::meta

// MOBI/AZW3 metadata. All numbers in the file are big-endian. Record 0 is read
// at most 1 MiB, a cover record at most 20 MiB, EXTH records at most 10,000.
#include "meta/mobi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "meta/extract.h"
#include "meta/text_clean.h"
#include "reader/markup.h"
#include "reader/sniff.h"

namespace tarno::meta {
namespace {

constexpr std::uint64_t kRecord0Cap = 1048576;
constexpr std::uint64_t kCoverCap = 20971520;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

ExtractedMeta unreadable() {
  ExtractedMeta m;
  m.failure = ExtractFailure::unreadable;
  return m;
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Bytes [at, at + n) of `b` when they lie inside it.
std::optional<std::string_view> slice(const std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t n) {
  if (at > b.size() || n > b.size() - at) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()) + at, n);
}

std::string decode(std::string_view bytes, bool utf8) {
  return utf8 ? reader::utf8_sanitize(bytes) : windows1252_to_utf8(bytes);
}

struct Exth {
  std::optional<std::uint32_t> cover_offset;
  std::optional<std::optional<std::string>> updated_title;  // outer: seen; inner: cleaned value
};

void exth_record(ExtractedMeta& m, Exth& exth, std::uint32_t type, std::string_view data, bool utf8) {
  const std::string text = type == 201 ? std::string() : decode(data, utf8);
  switch (type) {
    case 100:
      if (auto p = person_from_text(text, std::nullopt, ContributorRole::author)) m.authors.push_back(*p);
      break;
    case 101:
      m.publisher = meta_text_clean(text, 200);
      break;
    case 103:
      m.description = meta_description_clean(meta_html_to_text(text));
      break;
    case 104:
      if (auto isbn = meta_isbn_normalize(text)) meta_identifier_push(m.identifiers, "isbn", *isbn);
      break;
    case 105:
      if (auto tag = meta_text_clean(text, 100); tag && m.tags.size() < 50 && !meta_list_contains(m.tags, *tag))
        m.tags.push_back(*tag);
      break;
    case 106:
      m.published = meta_date_normalize(text);
      break;
    case 113:
      if (auto asin = meta_text_clean(text, 40)) meta_identifier_push(m.identifiers, "asin", *asin);
      break;
    case 201:
      if (data.size() >= 4) {
        std::vector<std::uint8_t> b(data.begin(), data.begin() + 4);
        exth.cover_offset = be32(b, 0);
      } else {
        exth.cover_offset.reset();
      }
      break;
    case 503:
      exth.updated_title = meta_text_clean(text, 500);
      break;
    case 524:
      if (auto lang = meta_language_normalize(text)) m.languages.push_back(*lang);
      break;
    default:
      break;
  }
}

}  // namespace

ExtractedMeta mobi_meta_read_source(std::uint64_t size, const ReadAt& read_at) {
  std::vector<std::uint8_t> header(78);
  if (size < 78 || !read_at(0, 78, header.data())) return unreadable();
  if (std::string_view(reinterpret_cast<const char*>(header.data()) + 60, 8) != "BOOKMOBI") return unreadable();
  const std::uint64_t n = be16(header, 76);
  if (n == 0 || 78 + 8 * n > size) return unreadable();
  std::vector<std::uint8_t> list(static_cast<std::size_t>(8 * n));
  if (!read_at(78, list.size(), list.data())) return unreadable();
  auto offset_of = [&](std::uint64_t i) { return std::uint64_t{be32(list, static_cast<std::size_t>(8 * i))}; };

  const std::uint64_t o0 = offset_of(0);
  const std::uint64_t end = n >= 2 ? offset_of(1) : size;
  if (end > size || end <= o0) return unreadable();
  std::vector<std::uint8_t> r0(static_cast<std::size_t>(std::min(end - o0, kRecord0Cap)));
  if (!read_at(o0, r0.size(), r0.data())) return unreadable();
  if (r0.size() < 92 || std::string_view(reinterpret_cast<const char*>(r0.data()) + 16, 4) != "MOBI")
    return unreadable();

  ExtractedMeta m;
  m.is_protected = be16(r0, 12) != 0;
  const bool utf8 = be32(r0, 28) == 65001;
  const auto full_name = slice(r0, be32(r0, 84), be32(r0, 88));
  std::optional<std::uint32_t> first_image;
  if (r0.size() > 111) first_image = be32(r0, 108);

  Exth exth;
  const std::uint64_t hl = be32(r0, 20);
  const bool has_exth = r0.size() >= 132 && (r0[131] & 0x40) && hl + 20 <= r0.size() &&
                        slice(r0, 16 + hl, 4) == std::optional<std::string_view>("EXTH");
  if (has_exth) {
    const std::uint64_t base = 16 + hl;
    if (!slice(r0, base, 12)) return unreadable();
    const std::uint64_t count = std::min<std::uint64_t>(be32(r0, static_cast<std::size_t>(base + 8)), 10000);
    std::uint64_t at = base + 12;
    for (std::uint64_t k = 0; k < count; ++k) {
      if (!slice(r0, at, 8)) break;
      const std::uint32_t type = be32(r0, static_cast<std::size_t>(at));
      const std::uint64_t rsize = be32(r0, static_cast<std::size_t>(at + 4));
      if (rsize < 8) break;
      const auto data = slice(r0, at + 8, rsize - 8);
      if (!data) break;
      exth_record(m, exth, type, *data, utf8);
      at += rsize;
    }
  }
  if (m.authors.size() > 50) m.authors.resize(50);
  if (exth.updated_title)
    m.title = *exth.updated_title;
  else if (full_name)
    m.title = meta_text_clean(decode(*full_name, utf8), 500);

  if (exth.cover_offset && first_image && *exth.cover_offset != kNone && *first_image != kNone) {
    const std::uint64_t i = std::uint64_t{*exth.cover_offset} + *first_image;
    if (i < n) {
      const std::uint64_t start = offset_of(i);
      const std::uint64_t stop = i + 1 < n ? offset_of(i + 1) : size;
      if (start < stop && stop <= size && stop - start <= kCoverCap) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stop - start));
        if (read_at(start, bytes.size(), bytes.data())) {
          if (auto type =
                  reader::sniff_image_type(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
            m.cover = ExtractedCover{std::move(bytes), std::string(*type)};
        }
      }
    }
  }
  return m;
}

ExtractedMeta mobi_meta_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable();
  }
  ExtractedMeta m = mobi_meta_read_source(
      static_cast<std::uint64_t>(st.st_size), [fd](std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        std::size_t done = 0;
        while (done < n) {
          const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
          if (got <= 0) return false;
          done += static_cast<std::size_t>(got);
        }
        return true;
      });
  ::close(fd);
  return m;
}

}  // namespace tarno::meta

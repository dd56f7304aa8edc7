// Cover check and label of an outgoing copy.

#include "app/library/cover_check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "records/person_names.h"
#include "meta/cover_font.h"
#include "meta/cover_store.h"
#include "meta/image_decode.h"
#include "textkey/unicode_text.h"

namespace tarno::app::library {
namespace records = ::tarno::records;
namespace fs = std::filesystem;

namespace {

// Enough of a file for any image header: JPEG frame headers may sit behind
// large metadata segments, but never behind this many bytes in a cover.
constexpr std::size_t kHeaderBytes = 4u << 20;

std::optional<std::string> read_prefix(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kHeaderBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The width and height of a stored cover; nothing when it cannot be read.
std::optional<meta::ImageSize> stored_cover_size(const fs::path& cover_root, const std::string& key) {
  auto found = meta::cover_file_find(cover_root, key);
  if (!found) return std::nullopt;
  auto bytes = read_prefix(found->path);
  if (!bytes) return std::nullopt;
  // Only the header is read, so no size limit beyond what keeps the pixel
  // count arithmetic in range applies.
  auto size = meta::image_header_size(*bytes, 1u << 30, std::numeric_limits<std::uint64_t>::max());
  if (!size || size->width == 0 || size->height == 0) return std::nullopt;
  return *size;
}

}  // namespace

CoverNeed book_cover_for_copy(const fs::path& cover_root, const records::BookRecord& book) {
  if (book.cover) return {};
  if (!meta::cover_font_covers_text(book.meta.title)) return {};
  if (book.files.empty()) return {CoverNeed::Kind::Missing};
  std::vector<const records::BookFileRecord*> files;
  for (const auto& f : book.files) files.push_back(&f);
  std::stable_sort(files.begin(), files.end(), [](const auto* a, const auto* b) {
    bool a_derived = a->derived_from.has_value(), b_derived = b->derived_from.has_value();
    if (a_derived != b_derived) return !a_derived;
    return a->id < b->id;
  });
  bool carries_cover = false;
  for (const auto* file : files) {
    if (auto size = stored_cover_size(cover_root, file->sha256)) {
      if (size->width < kMinCoverWidth) return {CoverNeed::Kind::TooSmall, size->width, size->height};
      return {};
    }
    carries_cover = carries_cover || file->has_cover;
  }
  return carries_cover ? CoverNeed{} : CoverNeed{CoverNeed::Kind::Missing};
}

std::string series_index_text(double index) {
  double whole = std::trunc(index);
  if (std::fabs(index - whole) < 0.000001) {
    if (whole == 0) return "0";  // no "-0"
    return fmt::format("{:.0f}", whole);
  }
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), index, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", index);
  return std::string(buffer.data(), end);
}

CoverLabel book_label_text(const records::BookRecord& book) {
  CoverLabel label;
  label.title = book.meta.title;
  for (const auto& person : book.meta.people) {
    if (person.role != "author") continue;
    label.author = records::natural_person_name(person.name);
    break;
  }
  if (!book.meta.series.empty()) {
    const auto& first = book.meta.series.front();
    std::string name(textkey::detail::trim_white_space(first.name));
    if (!name.empty()) {
      label.series = name;
      if (first.index && std::isfinite(*first.index)) label.series += " \u00b7 " + series_index_text(*first.index);
    }
  }
  return label;
}

}  // namespace tarno::app::library

#include "meta/cbz.h"

#include <fcntl.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "meta/comicinfo.h"
#include "meta/image_decode.h"
#include "meta/text_clean.h"
#include "reader/archive.h"
#include "reader/sniff.h"

namespace tarno::meta {

namespace {

constexpr std::uint64_t kMaxArchiveFile = 4'294'967'296ull;
constexpr std::uint64_t kMaxComicInfo = 2'097'152;
constexpr std::uint64_t kMaxPage = 67'108'864;
constexpr std::uint64_t kMaxCover = 20'971'520;
constexpr std::size_t kCoverCandidates = 16;

std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      out.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_digit(UChar32 c) { return c >= '0' && c <= '9'; }

std::u32string lower_form(UChar32 c) {
  icu::UnicodeString s(c);
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (std::int32_t i = 0; i < s.length();) {
    const UChar32 cp = s.char32At(i);
    out.push_back(static_cast<char32_t>(cp));
    i += U16_LENGTH(cp);
  }
  return out;
}

struct Cursor {
  std::string_view s;
  std::int32_t i = 0;
  bool done() const { return i >= static_cast<std::int32_t>(s.size()); }
  UChar32 peek() const {
    std::int32_t k = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), k, static_cast<std::int32_t>(s.size()), c);
    return c < 0 ? 0xFFFD : c;
  }
  void advance() {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
  }
  std::string_view digit_run() {
    const auto start = static_cast<std::size_t>(i);
    while (!done() && is_digit(peek())) ++i;
    std::string_view run = s.substr(start, static_cast<std::size_t>(i) - start);
    while (!run.empty() && run[0] == '0') run.remove_prefix(1);
    return run;
  }
};

ComicScan emptied(ExtractFailure why) {
  ComicScan scan;
  scan.meta.failure = why;
  return scan;
}

struct Page {
  std::string name;
  std::size_t index;
  std::string media_type;
};

std::optional<std::size_t> read_head(const std::string& path, char (&head)[8]) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

std::string_view as_view(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

int page_name_compare(std::string_view a, std::string_view b) {
  Cursor x{a};
  Cursor y{b};
  while (!x.done() && !y.done()) {
    const UChar32 cx = x.peek();
    const UChar32 cy = y.peek();
    if (is_digit(cx) && is_digit(cy)) {
      const std::string_view rx = x.digit_run();
      const std::string_view ry = y.digit_run();
      if (rx.size() != ry.size()) return rx.size() < ry.size() ? -1 : 1;
      if (const int c = rx.compare(ry); c != 0) return c < 0 ? -1 : 1;
      continue;
    }
    const std::u32string lx = lower_form(cx);
    const std::u32string ly = lower_form(cy);
    if (const int c = lx.compare(ly); c != 0) return c < 0 ? -1 : 1;
    x.advance();
    y.advance();
  }
  if (!x.done() || !y.done()) return x.done() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool archive_entry_ignored(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(name.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, n, c);
    if (c >= 0 && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) return true;
  }
  const auto parts = components(name);
  for (const std::string_view part : parts) {
    if (part.empty() || part[0] == '.' || ascii_lower(part) == "__macosx") return true;
  }
  const std::string last = ascii_lower(parts.back());
  return last == "desktop.ini" || last == "thumbs.db";
}

std::pair<bool, std::size_t> comicinfo_entry_match(std::string_view name) {
  if (archive_entry_ignored(name)) return {false, 0};
  const auto parts = components(name);
  const std::size_t depth = parts.size();
  const bool match = depth <= 2 && parts.back().size() == 13 && ascii_lower(parts.back()) == "comicinfo.xml";
  return {match, depth};
}

ComicScan comic_cover_extract(const std::string& path) {
  char head[8] = {};
  const auto got = read_head(path, head);
  if (!got) return emptied(ExtractFailure::unreadable);
  if (*got >= 6 && std::string_view(head, 6) == std::string_view("Rar!\x1A\x07", 6)) {
    return emptied(ExtractFailure::unsupported);
  }
  if (*got < 4 || std::string_view(head, 4) != std::string_view("PK\x03\x04", 4)) {
    return emptied(ExtractFailure::unreadable);
  }
  auto refused = [&path](reader::ReaderError e) {
    if (e != reader::ReaderError::too_large) return emptied(ExtractFailure::unreadable);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return emptied(!ec && size > kMaxArchiveFile ? ExtractFailure::too_large : ExtractFailure::suspicious_archive);
  };
  auto file = reader::archive_file_open(path, kMaxArchiveFile);
  if (!file) return refused(file.error());
  auto opened = reader::archive_index_open(std::move(*file), reader::ArchiveLimits{});
  if (!opened) return refused(opened.error());
  const reader::BookArchive& archive = *opened;
  const auto& entries = archive.entries();

  // Indexed names only (folders and links are not), in natural order.
  std::vector<std::size_t> indexed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (archive.entry_index(entries[i].name) == i) indexed.push_back(i);
  }
  std::stable_sort(indexed.begin(), indexed.end(), [&](std::size_t l, std::size_t r) {
    return page_name_compare(entries[l].name, entries[r].name) < 0;
  });

  ComicScan scan;
  std::optional<std::uint64_t> front_cover;
  std::optional<std::size_t> info_entry;
  std::size_t info_depth = 0;
  for (const std::size_t i : indexed) {
    const auto [match, depth] = comicinfo_entry_match(entries[i].name);
    if (match && (!info_entry || depth < info_depth)) {
      info_entry = i;
      info_depth = depth;
    }
  }
  if (info_entry && !entries[*info_entry].encrypted && entries[*info_entry].size <= kMaxComicInfo) {
    auto bytes = reader::archive_read_entry(archive, *info_entry, kMaxComicInfo);
    if (!bytes && bytes.error() == reader::ReaderError::too_large) return emptied(ExtractFailure::suspicious_archive);
    if (bytes) {
      if (auto info = comicinfo_read(as_view(*bytes))) {
        scan.meta = std::move(info->meta);
        scan.manga = info->manga;
        front_cover = info->front_cover;
      }
    }
  }

  std::vector<Page> pages;
  bool encrypted_seen = false;
  for (const std::size_t i : indexed) {
    const reader::ArchiveEntry& e = entries[i];
    if (archive_entry_ignored(e.name) || comicinfo_entry_match(e.name).first) continue;
    if (e.encrypted) {
      encrypted_seen = true;
      continue;
    }
    if (e.size == 0 || e.size > kMaxPage) continue;
    auto prefix = reader::archive_read_prefix(archive, i, 64);
    if (!prefix && prefix.error() == reader::ReaderError::too_large) return emptied(ExtractFailure::suspicious_archive);
    if (!prefix) continue;
    const auto type = reader::sniff_image_type(as_view(*prefix));
    if (!type) continue;
    pages.push_back(Page{e.name, i, std::string(*type)});
  }
  scan.page_count = pages.size();
  if (pages.empty()) {
    scan.meta.failure = ExtractFailure::unreadable;
    scan.meta.is_protected = encrypted_seen;
    scan.meta.cover.reset();
    return scan;
  }

  std::vector<std::size_t> candidates;
  if (front_cover && *front_cover < pages.size()) candidates.push_back(static_cast<std::size_t>(*front_cover));
  for (std::size_t p = 0; p < pages.size() && candidates.size() < kCoverCandidates; ++p) {
    if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
  }
  for (const std::size_t p : candidates) {
    const reader::ArchiveEntry& e = entries[pages[p].index];
    if (e.size > kMaxCover) continue;
    auto bytes = reader::archive_read_entry(archive, pages[p].index, kMaxCover);
    if (!bytes && bytes.error() == reader::ReaderError::too_large) return emptied(ExtractFailure::suspicious_archive);
    if (!bytes) continue;
    const auto type = reader::sniff_image_type(as_view(*bytes));
    if (!type || !image_decode_bounded(*bytes, kCoverDecodeLimits)) continue;
    scan.meta.cover = ExtractedCover{std::move(*bytes), std::string(*type)};
    break;
  }
  scan.meta.failure.reset();
  scan.meta.is_protected = false;
  return scan;
}

}  // namespace tarno::meta

// Cover cache sweep.
//
// Invariants:
//   1. Nothing under "covers" or "thumbs" is deleted before this library's
//      list has been published and every other recent list has been read.
//   2. A key named by any readable list younger than 180 days is never deleted.
//   3. When a recent list cannot be read at all, no key file is deleted in
//      that run: its library may still use any of them.
//   4. Only two folder levels are walked and symbolic links are never followed.
//
//   check id -> prepare_libraries (marker) -> publish_list -> read_lists
//     -> collect_files -> first pass (stale ".partial-", old unreferenced)
//     -> evict oldest groups while above the cap -> SweepReport
#include "meta/cover_sweep.h"

#include "base/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarno::meta {
namespace {

namespace fs = std::filesystem;
using Nanos = std::int64_t;

constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kListMaxAge = 15'552'000 * kSecond;  // 180 days
constexpr Nanos kPartialMaxAge = 86'400 * kSecond;   // 1 day
constexpr std::uint64_t kSizeCap = 1'073'741'824;    // 1 GiB
constexpr std::uint64_t kEvictTarget = 966'367'638;  // 9 x floor(1 GiB / 10)
constexpr std::size_t kKeyLength = 64;
constexpr std::size_t kMaxLinePiece = 4096;  // a longer line cannot hold a key

struct CacheFile {
  fs::path path;
  std::string key;  // lower case; empty for names without a key
  Nanos mtime = 0;
  std::uint64_t size = 0;
  bool partial = false;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_key(std::string_view text) {
  return text.size() == kKeyLength && std::all_of(text.begin(), text.end(), is_hex);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Nanos mtime_of(const struct stat& st) { return Nanos{st.st_mtim.tv_sec} * kSecond + st.st_mtim.tv_nsec; }

// Age of a file at `now`; a time in the future counts as age 0.
Nanos age(Nanos now, Nanos mtime) { return now > mtime ? now - mtime : 0; }

bool older_than(Nanos now, Nanos mtime, Nanos limit) { return age(now, mtime) > limit; }

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Names in a folder, without "." and "..". Nothing when it cannot be read.
std::optional<std::vector<std::string>> folder_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// The moment lists were first published for this root; makes the marker on
// the first run. Nothing when the marker can be neither read nor made.
std::optional<Nanos> prepare_libraries(const fs::path& libraries, Nanos now) {
  std::error_code ec;
  fs::create_directories(libraries, ec);
  if (ec) return std::nullopt;
  const fs::path marker = libraries / "since";
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const auto st = lstat_of(marker)) {
      if (S_ISREG(st->st_mode)) return mtime_of(*st);
      return std::nullopt;  // something else holds the marker's name
    }
    if (errno != ENOENT) return std::nullopt;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return now;
    }
    if (errno != EEXIST) return std::nullopt;  // another sweep made it first: read it
  }
  return std::nullopt;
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

// Writes "<id>.txt" through its ".partial-" file: the valid keys, sorted,
// each ending in LF (a single LF when there are none).
bool publish_list(const fs::path& libraries, std::string_view id, const std::vector<std::string>& listed) {
  std::string text;
  for (const std::string& key : listed) {
    text += key;
    text += '\n';
  }
  if (text.empty()) text = "\n";
  const fs::path partial = libraries / fmt::format(".partial-{}-{}", id, ::getpid());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return false;
  const fs::path target = libraries / fmt::format("{}.txt", id);
  return ::rename(partial.c_str(), target.c_str()) == 0;
}

// Trims Unicode white space at both ends; pieces longer than kMaxLinePiece
// never get here, so int32_t offsets suffice.
std::string_view trim_white_space(std::string_view text) {
  for (;;) {
    int32_t i = 0;
    UChar32 c = 0;
    if (text.empty()) return text;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    text.remove_prefix(static_cast<std::size_t>(i));
  }
  while (!text.empty()) {
    int32_t i = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    U8_PREV(text.data(), 0, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    text.remove_suffix(text.size() - static_cast<std::size_t>(i));
  }
  return text;
}

struct ListRead {
  bool readable = false;
  bool utf8 = true;
  int error = 0;  // errno of the failed open or read
};

// Adds every key line of a list to `live`, reading it in bounded chunks.
ListRead read_list(const fs::path& path, std::unordered_set<std::string>& live) {
  ListRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  std::string piece;
  bool overlong = false;
  auto finish_piece = [&] {
    if (!overlong) {
      if (!base::valid_utf8(piece)) result.utf8 = false;
      const std::string_view trimmed = trim_white_space(piece);
      if (is_key(trimmed)) live.insert(lower(trimmed));
    }
    piece.clear();
    overlong = false;
  };
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
      if (c == '\n') {
        finish_piece();
      } else if (piece.size() < kMaxLinePiece) {
        piece += c;
      } else {
        overlong = true;
      }
    }
  }
  ::close(fd);
  finish_piece();
  result.readable = true;
  return result;
}

struct ListsRead {
  bool opened = false;
  bool complete = true;  // every recent list was read
};

ListsRead read_other_lists(const fs::path& libraries, const std::string& own, Nanos now,
                           std::unordered_set<std::string>& live, const SweepDiagnostic& diagnostic) {
  ListsRead lists;
  const auto names = folder_names(libraries);
  if (!names) return lists;
  lists.opened = true;
  for (const std::string& name : *names) {
    if (!name.ends_with(".txt") || name == own) continue;
    const fs::path path = libraries / name;
    const auto st = lstat_of(path);
    if (!st) continue;
    if (older_than(now, mtime_of(*st), kListMaxAge)) {
      ::unlink(path.c_str());
      continue;
    }
    const ListRead read = read_list(path, live);
    if (!read.readable) {
      lists.complete = false;
      if (diagnostic) {
        diagnostic(fmt::format("cover cache: list {} cannot be read ({}); no cover is removed in this sweep", name,
                               std::strerror(read.error)));
      }
    } else if (!read.utf8 && diagnostic) {
      diagnostic(fmt::format("cover cache: list {} is damaged (not UTF-8 text); its key lines are still kept", name));
    }
  }
  return lists;
}

// Regular files two levels under "covers" and "thumbs"; unreadable folders
// are passed over.
std::vector<CacheFile> collect_files(const fs::path& root) {
  std::vector<CacheFile> files;
  for (const char* top : {"covers", "thumbs"}) {
    const fs::path top_dir = root / top;
    const auto shards = folder_names(top_dir);
    if (!shards) continue;
    for (const std::string& shard : *shards) {
      const fs::path shard_dir = top_dir / shard;
      const auto shard_st = lstat_of(shard_dir);
      if (!shard_st || !S_ISDIR(shard_st->st_mode)) continue;
      const auto names = folder_names(shard_dir);
      if (!names) continue;
      for (const std::string& name : *names) {
        CacheFile file;
        file.path = shard_dir / name;
        const auto st = lstat_of(file.path);
        if (!st || !S_ISREG(st->st_mode)) continue;
        file.mtime = mtime_of(*st);
        file.size = static_cast<std::uint64_t>(st->st_size);
        file.partial = name.starts_with(".partial-");
        if (const auto key = cover_file_key(name)) file.key = lower(*key);
        files.push_back(std::move(file));
      }
    }
  }
  return files;
}

bool remove_file(const CacheFile& file, SweepReport& report) {
  if (::unlink(file.path.c_str()) != 0) return false;
  report.removed_files += 1;
  report.removed_bytes += file.size;
  return true;
}

// Deletes whole groups (a cover with its thumbnail), oldest first, until the
// key files fit under the eviction target.
void evict(std::vector<const CacheFile*> candidates, SweepReport& report) {
  std::unordered_map<std::string, std::vector<const CacheFile*>> groups;
  for (const CacheFile* file : candidates) groups[file->key].push_back(file);
  struct Group {
    Nanos time;
    const std::vector<const CacheFile*>* files;
  };
  std::vector<Group> order;
  order.reserve(groups.size());
  for (const auto& [key, files] : groups) {
    Nanos earliest = files.front()->mtime;
    for (const CacheFile* f : files) earliest = std::min(earliest, f->mtime);
    order.push_back({earliest, &files});
  }
  std::sort(order.begin(), order.end(), [](const Group& a, const Group& b) { return a.time < b.time; });
  for (const Group& group : order) {
    if (report.remaining_bytes <= kEvictTarget) break;
    for (const CacheFile* file : *group.files) {
      if (!remove_file(*file, report)) continue;
      report.remaining_bytes -= std::min(report.remaining_bytes, file->size);
    }
  }
}

bool valid_library_id(std::string_view id) {
  return !id.empty() && id.size() <= kKeyLength && std::all_of(id.begin(), id.end(), is_hex);
}

}  // namespace

std::optional<std::string> cover_file_key(std::string_view name) {
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    if (dot != kKeyLength) continue;
    const std::string_view ext = name.substr(dot + 1);
    if (ext != "jpg" && ext != "png" && ext != "gif" && ext != "webp") continue;
    if (is_key(name.substr(0, dot))) return std::string(name.substr(0, dot));
  }
  return std::nullopt;
}

std::optional<SweepReport> cover_cache_sweep(const fs::path& root, std::string_view library_id,
                                             const std::vector<std::string>& keys,
                                             std::chrono::system_clock::time_point now_point,
                                             const SweepDiagnostic& diagnostic) {
  if (!valid_library_id(library_id)) return std::nullopt;
  const Nanos now = std::chrono::duration_cast<std::chrono::nanoseconds>(now_point.time_since_epoch()).count();
  const fs::path libraries = root / "libraries";
  const auto since = prepare_libraries(libraries, now);
  if (!since) return std::nullopt;

  std::vector<std::string> listed;
  for (const std::string& key : keys) {
    if (is_key(key)) listed.push_back(key);
  }
  std::sort(listed.begin(), listed.end());
  if (!publish_list(libraries, library_id, listed)) return std::nullopt;

  std::unordered_set<std::string> live;
  for (const std::string& key : listed) live.insert(lower(key));
  const std::string own = fmt::format("{}.txt", library_id);
  const ListsRead lists = read_other_lists(libraries, own, now, live, diagnostic);
  if (!lists.opened) return std::nullopt;

  const bool marker_young = *since > now || now - *since < kListMaxAge;
  const Nanos unreferenced_age = marker_young ? kListMaxAge : kPartialMaxAge;

  SweepReport report;
  std::uint64_t kept = 0;
  std::vector<const CacheFile*> candidates;
  const std::vector<CacheFile> files = collect_files(root);
  for (const CacheFile& file : files) {
    if (file.partial) {
      if (older_than(now, file.mtime, kPartialMaxAge)) remove_file(file, report);
    } else if (file.key.empty()) {
      continue;
    } else if (live.contains(file.key)) {
      kept += file.size;
    } else if (!lists.complete || !older_than(now, file.mtime, unreferenced_age) || !remove_file(file, report)) {
      candidates.push_back(&file);
    }
  }
  std::uint64_t candidate_bytes = 0;
  for (const CacheFile* file : candidates) candidate_bytes += file->size;
  report.remaining_bytes = kept + candidate_bytes;
  if (report.remaining_bytes > kSizeCap && lists.complete) evict(std::move(candidates), report);
  return report;
}

}  // namespace tarno::meta

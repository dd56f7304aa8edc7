// Bounded ZIP archive access.
// Invariants:
//   1. Every size used for a decision comes from the central directory and is
//      checked in 64-bit arithmetic that saturates instead of wrapping.
//   2. No read inflates more than its limit plus one byte.
//   3. The libzip handle is only used under the archive's mutex.
#include "reader/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "reader/text_scan.h"
#include "zip/handle.h"

namespace tarno::reader {

namespace detail {
struct ZipHandle {
  std::vector<std::uint8_t> bytes;  // the memory source, kept alive with the handle
  zip::Zip zip;                     // declared after the bytes: dropped before them
  std::uint64_t archive_bytes = 0;  // size of the whole archive (file or memory)
};
}  // namespace detail

namespace {

using Fail = tl::unexpected<ReaderError>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }

bool over_ratio(std::uint64_t size, std::uint64_t compressed, const ArchiveLimits& limits) {
  return size > limits.ratio_floor_bytes && size / std::max<std::uint64_t>(compressed, 1) > limits.max_ratio;
}

bool is_folder_name(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

tl::expected<BookArchive, ReaderError> index_entries(std::unique_ptr<detail::ZipHandle> handle,
                                                     const ArchiveLimits& limits) {
  zip_t* zip = handle->zip.get();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return Fail(ReaderError::corrupt);
  if (static_cast<std::uint64_t>(count) > limits.max_entries) return Fail(ReaderError::too_large);
  std::vector<ArchiveEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::unordered_map<std::string, std::size_t> names;
  std::unordered_map<std::string, std::size_t> seen;
  std::uint64_t total = 0;
  std::uint64_t total_compressed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    const char* raw_name = zip_get_name(zip, index, ZIP_FL_ENC_STRICT);
    if (!raw_name || zip_stat_index(zip, index, 0, &st) != 0) return Fail(ReaderError::corrupt);
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) return Fail(ReaderError::corrupt);
    ArchiveEntry entry{utf8_sanitize(raw_name), st.size, st.comp_size,
                       (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE};
    if (!seen.emplace(entry.name, entries.size()).second) return Fail(ReaderError::corrupt);
    if (entry.size > limits.max_entry_bytes || over_ratio(entry.size, entry.compressed, limits))
      return Fail(ReaderError::too_large);
    total = sat_add(total, entry.size);
    total_compressed = sat_add(total_compressed, entry.compressed);
    if (total > limits.max_total_bytes || over_ratio(total, total_compressed, limits))
      return Fail(ReaderError::too_large);
    if (!is_folder_name(entry.name) && !zip::entry_is_symlink(zip, index)) names.emplace(entry.name, entries.size());
    entries.push_back(std::move(entry));
  }
  return BookArchive(std::move(handle), std::move(entries), std::move(names), limits.max_ratio,
                     limits.ratio_floor_bytes);
}

}  // namespace

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : path(std::move(other.path)), fd(std::exchange(other.fd, -1)), size(other.size) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    path = std::move(other.path);
    fd = std::exchange(other.fd, -1);
    size = other.size;
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd >= 0) ::close(fd);
}

BookArchive::BookArchive(std::unique_ptr<detail::ZipHandle> zip, std::vector<ArchiveEntry> entries,
                         std::unordered_map<std::string, std::size_t> names, std::uint64_t max_ratio,
                         std::uint64_t ratio_floor)
    : zip_(std::move(zip)),
      entries_(std::move(entries)),
      names_(std::move(names)),
      max_ratio_(max_ratio),
      ratio_floor_(ratio_floor),
      mutex_(std::make_unique<std::mutex>()) {}

BookArchive::BookArchive(BookArchive&&) noexcept = default;
BookArchive& BookArchive::operator=(BookArchive&&) noexcept = default;
BookArchive::~BookArchive() = default;

std::optional<std::size_t> BookArchive::entry_index(std::string_view name) const {
  auto it = names_.find(std::string(name));
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t BookArchive::entry_limit(std::size_t index) const {
  const std::uint64_t allowance = sat_mul(std::max<std::uint64_t>(entries_[index].compressed, 1), max_ratio_);
  return std::max(ratio_floor_, allowance);
}

// The declared size is outside data, so it sizes the buffer whole only when
// the entry's compressed data fits inside the archive (a lie then costs at
// most the ratio rule's allowance, which a read may reach anyway); else a
// modest start. One more byte lets the read see the end without growing.
std::uint64_t BookArchive::initial_capacity(std::size_t index, std::uint64_t max_read) const {
  const ArchiveEntry& entry = entries_[index];
  const bool plausible = entry.compressed <= zip_->archive_bytes;
  const std::uint64_t wanted = plausible ? sat_add(entry.size, 1) : std::min<std::uint64_t>(entry.size, 16u << 20);
  return std::min(wanted, max_read);
}

tl::expected<std::vector<std::uint8_t>, ReaderError> BookArchive::read(std::size_t index, std::uint64_t limit,
                                                                       std::uint64_t prefix) const {
  const std::uint64_t max_read = prefix <= limit ? prefix : sat_add(limit, 1);
  std::lock_guard lock(*mutex_);
  zip::File file(zip_fopen_index(zip_->zip.get(), index, 0));
  if (!file) return Fail(ReaderError::corrupt);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(initial_capacity(index, max_read)));
  detail::advise_huge_pages(out.data(), out.capacity());
  bool failed = false;
  while (out.size() < max_read) {
    // Inflate straight into the result, a chunk at a time: into the room
    // reserved while there is some, then growing it. A chunk of 1 MiB keeps
    // the zero fill of resize in the cache that the inflated bytes then use.
    const std::size_t room = out.capacity() - out.size();
    const std::uint64_t want =
        std::min<std::uint64_t>({room > 0 ? room : 65536, std::uint64_t{1} << 20, max_read - out.size()});
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(want));
    const zip_int64_t got = zip_fread(file.get(), out.data() + at, want);
    if (got < 0) {
      failed = true;
      break;
    }
    out.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  (void)file.close();
  if (failed) return Fail(ReaderError::corrupt);
  if (out.size() > limit) return Fail(ReaderError::too_large);
  return out;
}

tl::expected<ArchiveFile, ReaderError> archive_file_open(const std::string& path, std::uint64_t max_bytes) {
  ArchiveFile file;
  file.path = path;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return Fail(ReaderError::io);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(ReaderError::io);
  file.size = static_cast<std::uint64_t>(st.st_size);
  if (file.size > max_bytes) return Fail(ReaderError::too_large);
  return file;
}

tl::expected<BookArchive, ReaderError> archive_index_open(ArchiveFile file, const ArchiveLimits& limits) {
  if (file.size > limits.max_file_bytes) return Fail(ReaderError::too_large);
  const int fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(ReaderError::io);
  int error = 0;
  auto handle = std::make_unique<detail::ZipHandle>();
  handle->archive_bytes = file.size;
  handle->zip = zip::Zip(zip_fdopen(fd, ZIP_RDONLY, &error));
  if (!handle->zip) {
    ::close(fd);
    return Fail(ReaderError::corrupt);
  }
  return index_entries(std::move(handle), limits);
}

tl::expected<BookArchive, ReaderError> archive_from_bytes(std::vector<std::uint8_t> bytes,
                                                          const ArchiveLimits& limits) {
  if (bytes.size() > limits.max_file_bytes) return Fail(ReaderError::too_large);
  auto handle = std::make_unique<detail::ZipHandle>();
  handle->bytes = std::move(bytes);
  handle->archive_bytes = handle->bytes.size();
  handle->zip = zip::open_bytes(handle->bytes.data(), handle->bytes.size());
  if (!handle->zip) return Fail(ReaderError::corrupt);
  return index_entries(std::move(handle), limits);
}

std::optional<std::size_t> archive_entry_index(const BookArchive& archive, std::string_view name) {
  return archive.entry_index(name);
}

bool archive_has_fb2_entry(const BookArchive& archive) {
  for (const auto& entry : archive.entries()) {
    const std::string& n = entry.name;
    if (is_folder_name(n) || !archive.entry_index(n)) continue;
    if (n.size() < 4) continue;
    std::string tail = n.substr(n.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (tail == ".fb2") return true;
  }
  return false;
}

tl::expected<std::vector<std::uint8_t>, ReaderError> archive_read_entry(const BookArchive& archive, std::size_t index,
                                                                        std::uint64_t cap) {
  if (index >= archive.entries().size()) return Fail(ReaderError::not_found);
  const std::uint64_t limit = std::min(cap, archive.entry_limit(index));
  if (archive.entries()[index].size > limit) return Fail(ReaderError::too_large);
  return archive.read(index, limit, kMax);
}

tl::expected<std::vector<std::uint8_t>, ReaderError> archive_read_prefix(const BookArchive& archive, std::size_t index,
                                                                         std::uint64_t n) {
  if (index >= archive.entries().size()) return Fail(ReaderError::not_found);
  const std::uint64_t limit = archive.entry_limit(index);
  if (archive.entries()[index].size > limit) return Fail(ReaderError::too_large);
  return archive.read(index, limit, n);
}

}  // namespace tarno::reader

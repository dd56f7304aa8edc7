#include "meta/embed_zip.h"

#include <zip.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "meta/tag_scan.h"

namespace tarno::meta {

namespace {

constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint16_t kDosMidnight = 0;

std::string zip_message(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? text : "unknown ZIP error";
}

// Storage full as the operating system reports it (ENOSPC, and the codes
// other systems use for a full disk).
bool storage_full(zip_error_t* error) {
  const int sys = zip_error_code_system(error);
  return zip_error_system_type(error) == ZIP_ET_SYS && (sys == 28 || sys == 39 || sys == 112);
}

tl::unexpected<EmbedError> write_fail(zip_error_t* error, std::string_view what) {
  const EmbedErrorKind kind = storage_full(error) ? EmbedErrorKind::StorageFull : EmbedErrorKind::IoFailure;
  return embed_fail(kind, fmt::format("{}: {}", what, zip_message(error)));
}

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

EmbedResult<std::optional<Bytes>> read_first_match(const EmbedZip& zip, std::string_view path, std::uint64_t cap,
                                                   ReadBudget& budget, bool exact) {
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return tl::unexpected(entry.error());
    const auto normal = archive_path_normalize(entry->name);
    if (!normal) continue;
    if (exact ? *normal != path : !ascii_iequal(*normal, path)) continue;
    auto bytes = zip.read(i, cap, budget);
    if (!bytes) return tl::unexpected(bytes.error());
    return std::optional<Bytes>(std::move(*bytes));
  }
  return std::optional<Bytes>();
}

}  // namespace

std::optional<std::string> archive_path_normalize(std::string_view path) {
  std::string out;
  for (std::string_view part : path_segments(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool package_path_has_parent(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool entry_is_folder(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

EmbedResult<EmbedZip> EmbedZip::open(std::span<const std::uint8_t> bytes, std::uint64_t max_entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip::Zip archive = zip::open_bytes(bytes.data(), bytes.size(), &error);
  const std::string text = zip_message(&error);
  zip_error_fini(&error);
  if (!archive) return embed_fail(EmbedErrorKind::InvalidArchive, fmt::format("not a readable ZIP archive: {}", text));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  EmbedZip opened(std::move(archive), count < 0 ? 0 : static_cast<std::uint64_t>(count));
  if (count < 0) return embed_fail(EmbedErrorKind::InvalidArchive, "the entry count cannot be read");
  if (opened.count_ > max_entries)
    return embed_fail(EmbedErrorKind::TooLarge,
                      fmt::format("expected at most {} entries, found {}", max_entries, opened.count_));
  std::unordered_set<std::string> names;
  for (std::uint64_t i = 0; i < opened.count_; ++i) {
    auto entry = opened.entry(i);
    if (!entry) return tl::unexpected(entry.error());
    names.insert(std::move(entry->name));
  }
  if (names.size() < opened.count_)
    return embed_fail(EmbedErrorKind::InvalidArchive,
                      fmt::format("expected {} distinct entry names, found {}", opened.count_, names.size()));
  return opened;
}

EmbedZip::EmbedZip(EmbedZip&& other) noexcept = default;
EmbedZip& EmbedZip::operator=(EmbedZip&& other) noexcept = default;
EmbedZip::~EmbedZip() = default;

EmbedResult<EmbedEntry> EmbedZip::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0)
    return embed_fail(EmbedErrorKind::InvalidArchive, fmt::format("entry {} has an unreadable header", index));
  const char* name = zip_get_name(zip_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return embed_fail(EmbedErrorKind::InvalidArchive, fmt::format("entry {} has an undecodable name", index));
  EmbedEntry entry;
  entry.name = name;
  entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  entry.compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  return entry;
}

EmbedResult<Bytes> EmbedZip::read(std::uint64_t index, std::uint64_t cap, ReadBudget& budget) const {
  auto entry = this->entry(index);
  if (!entry) return tl::unexpected(entry.error());
  if (entry->encrypted)
    return embed_fail(EmbedErrorKind::InvalidArchive, fmt::format("entry \"{}\" is encrypted", entry->name));
  const std::uint64_t compressed = std::max<std::uint64_t>(entry->compressed, 1);
  const std::uint64_t by_ratio =
      compressed > UINT64_MAX / 100 ? UINT64_MAX : std::max<std::uint64_t>(compressed * 100, kMiB);
  const std::uint64_t allowance = std::min({cap, budget.left, by_ratio});
  if (entry->size > allowance)
    return embed_fail(EmbedErrorKind::TooLarge, fmt::format("entry \"{}\": expected at most {} bytes, declared {}",
                                                            entry->name, allowance, entry->size));
  zip::File file(zip_fopen_index(zip_.get(), index, 0));
  if (!file) return embed_fail(EmbedErrorKind::IoFailure, fmt::format("entry \"{}\" cannot be opened", entry->name));
  Bytes out;
  out.reserve(static_cast<std::size_t>(entry->size));
  std::uint8_t chunk[65536];
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      return embed_fail(EmbedErrorKind::IoFailure, fmt::format("entry \"{}\" cannot be read", entry->name));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
    if (out.size() > allowance) {
      return embed_fail(EmbedErrorKind::TooLarge,
                        fmt::format("entry \"{}\": expected at most {} bytes, found more", entry->name, allowance));
    }
  }
  if (file.close() != 0)
    return embed_fail(EmbedErrorKind::IoFailure, fmt::format("entry \"{}\" fails its checksum", entry->name));
  budget.left -= out.size();
  return out;
}

EmbedResult<std::optional<Bytes>> archive_entry_read_named(const EmbedZip& zip, std::string_view path,
                                                           std::uint64_t cap, ReadBudget& budget) {
  return read_first_match(zip, path, cap, budget, false);
}

EmbedResult<std::optional<Bytes>> archive_entry_read_exact(const EmbedZip& zip, std::string_view path,
                                                           ReadBudget& budget) {
  return read_first_match(zip, path, 16 * kMiB, budget, true);
}

EmbedZipWriter::EmbedZipWriter() = default;

EmbedZipWriter::~EmbedZipWriter() = default;

EmbedResult<void> EmbedZipWriter::start() {
  zip_error_t error;
  zip_error_init(&error);
  buffer_ = zip::Source(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer_.get()) {
    auto failed = write_fail(&error, "cannot start the new archive");
    zip_error_fini(&error);
    return failed;
  }
  zip_source_keep(buffer_.get());  // the bytes are read out after the archive closes
  zip_ = zip::Zip(zip_open_from_source(buffer_.get(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip_.get()) {
    auto failed = write_fail(&error, "cannot start the new archive");
    zip_error_fini(&error);
    return failed;
  }
  zip_error_fini(&error);
  return {};
}

EmbedResult<void> EmbedZipWriter::add_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                            ZipMethod method) {
  zip_source_t* source = zip_source_buffer(zip_.get(), data.data(), data.size(), 0);
  if (!source) return write_fail(zip_get_error(zip_.get()), fmt::format("cannot add \"{}\"", name));
  const zip_int64_t index = zip_file_add(zip_.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return write_fail(zip_get_error(zip_.get()), fmt::format("cannot add \"{}\"", name));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  const zip_int32_t compression = method == ZipMethod::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(zip_.get(), i, compression, 0) != 0 ||
      zip_file_set_dostime(zip_.get(), i, kDosMidnight, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(zip_.get(), i, 0, ZIP_OPSYS_DOS, 0) != 0)
    return write_fail(zip_get_error(zip_.get()), fmt::format("cannot set the options of \"{}\"", name));
  return {};
}

EmbedResult<void> EmbedZipWriter::add_text(const std::string& name, std::string text, ZipMethod method) {
  const std::string& kept = texts_.emplace_back(std::move(text));
  return add_bytes(name, {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()}, method);
}

EmbedResult<void> EmbedZipWriter::add_raw(const EmbedZip& from, std::uint64_t index, const std::string& name) {
  zip_source_t* source = zip_source_zip(zip_.get(), from.handle(), index, ZIP_FL_COMPRESSED, 0, -1);
  if (!source) return write_fail(zip_get_error(zip_.get()), fmt::format("cannot copy \"{}\"", name));
  if (zip_file_add(zip_.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return write_fail(zip_get_error(zip_.get()), fmt::format("cannot copy \"{}\"", name));
  }
  return {};
}

EmbedResult<Bytes> EmbedZipWriter::finish() {
  if (!zip_.close()) return write_fail(zip_get_error(zip_.get()), "cannot finish the new archive");
  Bytes out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer_.get(), &st) != 0 || zip_source_open(buffer_.get()) != 0)
    return write_fail(zip_source_error(buffer_.get()), "cannot read the new archive");
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(buffer_.get(), out.data(), out.size());
  zip_source_close(buffer_.get());
  if (n < 0 || static_cast<std::uint64_t>(n) != st.size)
    return embed_fail(EmbedErrorKind::IoFailure, "the new archive cannot be read back");
  return out;
}

}  // namespace tarno::meta

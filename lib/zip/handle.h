// The one owner of libzip's C handles: an archive (discarded when dropped
// unless closed), an open entry and a data source, plus opening an archive
// read-only over bytes in memory and telling an entry that is a symbolic link.
//   zip::Zip zip = zip::open_bytes(bytes.data(), bytes.size());
//   if (!zip) return corrupt;   zip::File f(zip_fopen_index(zip.get(), i, 0));
#pragma once

#include <cstddef>
#include <utility>

#include <zip.h>

namespace tarno::zip {

// Owns a zip_t*: discarded (no change written) when dropped, unless close()
// succeeded first.
class Zip {
 public:
  Zip() = default;
  explicit Zip(zip_t* zip) : zip_(zip) {}
  Zip(Zip&& other) noexcept : zip_(std::exchange(other.zip_, nullptr)) {}
  Zip& operator=(Zip&& other) noexcept;
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  ~Zip();

  [[nodiscard]] zip_t* get() const { return zip_; }
  explicit operator bool() const { return zip_ != nullptr; }
  // Writes pending changes and frees the archive. On failure the handle
  // stays held, so zip_get_error(get()) tells why; it is discarded later.
  [[nodiscard]] bool close();

 private:
  zip_t* zip_ = nullptr;
};

// Owns an open entry; zip_fclose when dropped.
class File {
 public:
  explicit File(zip_file_t* file) : file_(file) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] zip_file_t* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Closes now; non-zero when the entry failed its checksum.
  [[nodiscard]] int close();

 private:
  zip_file_t* file_ = nullptr;
};

// Owns a data source until an archive takes it over (release()).
class Source {
 public:
  Source() = default;
  explicit Source(zip_source_t* source) : source_(source) {}
  Source(Source&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  Source& operator=(Source&& other) noexcept;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();

  [[nodiscard]] zip_source_t* get() const { return source_; }
  explicit operator bool() const { return source_ != nullptr; }
  zip_source_t* release() { return std::exchange(source_, nullptr); }

 private:
  zip_source_t* source_ = nullptr;
};

// Opens the archive in `size` bytes at `data` read-only; the bytes are not
// copied and must outlive the handle. Empty on failure, with `error` (when
// given, initialised by the caller) telling why.
[[nodiscard]] Zip open_bytes(const void* data, std::size_t size, zip_error_t* error = nullptr);

// True when entry `index` is stored as a symbolic link (Unix mode bits in
// its external attributes); false when it cannot be told.
[[nodiscard]] bool entry_is_symlink(zip_t* zip, zip_uint64_t index);

}  // namespace tarno::zip

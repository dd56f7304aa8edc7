#include "zip/handle.h"

namespace tarno::zip {

Zip& Zip::operator=(Zip&& other) noexcept {
  if (this != &other) {
    if (zip_) zip_discard(zip_);
    zip_ = std::exchange(other.zip_, nullptr);
  }
  return *this;
}

Zip::~Zip() {
  if (zip_) zip_discard(zip_);
}

bool Zip::close() {
  if (zip_close(zip_) != 0) return false;
  zip_ = nullptr;
  return true;
}

File::~File() {
  if (file_) zip_fclose(file_);
}

int File::close() { return zip_fclose(std::exchange(file_, nullptr)); }

Source& Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    if (source_) zip_source_free(source_);
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

Source::~Source() {
  if (source_) zip_source_free(source_);
}

Zip open_bytes(const void* data, std::size_t size, zip_error_t* error) {
  zip_error_t local;
  zip_error_init(&local);
  zip_error_t* err = error ? error : &local;
  Source source(zip_source_buffer_create(data, size, 0, err));
  Zip zip;
  if (source) {
    zip = Zip(zip_open_from_source(source.get(), ZIP_RDONLY, err));
    if (zip) source.release();  // the archive owns it now
  }
  zip_error_fini(&local);
  return zip;
}

bool entry_is_symlink(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys == ZIP_OPSYS_DOS || attributes == 0) return false;
  const zip_uint32_t mode = attributes >> 16;
  return mode != 0 && (mode & 0xA000u) == 0xA000u;
}

}  // namespace tarno::zip

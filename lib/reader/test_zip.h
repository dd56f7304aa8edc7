// Test helper: writes small ZIP files with libzip so tests make their own
// fixtures (stored or deflated entries, optionally encrypted).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/test_folder.h"
#include "zip/handle.h"

namespace tarno::reader::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  bool encrypt = false;  // AES-256 with the password "secret"
};

// Writes `entries` to `path`; answers false when libzip refuses.
inline bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip::Zip zip(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) return false;
  for (const ZipEntry& e : entries) {
    zip::Source src(zip_source_buffer(zip.get(), e.data.data(), e.data.size(), 0));
    if (!src) return false;
    const zip_int64_t index = zip_file_add(zip.get(), e.name.c_str(), src.get(), ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) return false;
    src.release();  // the archive owns it now
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip.get(), i, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (e.encrypt && zip_file_set_encryption(zip.get(), i, ZIP_EM_AES_256, "secret") != 0) return false;
  }
  return zip.close();
}

// A fresh temporary folder removed when the object goes.
using TempDir = ::tarno::testing::TestFolder;

}  // namespace tarno::reader::testing

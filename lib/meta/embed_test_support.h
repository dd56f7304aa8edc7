// Test helpers of the write-back tests: ZIP fixtures as bytes, the entries of
// a written archive, and reading a written book back through the extractor.
#pragma once

#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "meta/embed_zip.h"
#include "meta/extract.h"
#include "reader/test_zip.h"

namespace tarno::meta::testing {

using reader::testing::TempDir;
using reader::testing::ZipEntry;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void file_write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes zip_bytes(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const auto path = dir / "fixture.zip";
  if (!reader::testing::write_zip(path, entries)) return {};
  return file_bytes(path);
}

struct WrittenEntry {
  std::string name;
  std::string data;
  zip_int32_t method = 0;
  std::uint64_t compressed = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
  std::uint8_t opsys = 0;
  std::uint32_t attributes = 0;
};

// Every entry of an archive in order, with its data inflated.
inline std::vector<WrittenEntry> zip_entries(const Bytes& bytes) {
  std::vector<WrittenEntry> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!zip) {
    if (source) zip_source_free(source);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(zip, index, 0, &st);
    WrittenEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.compressed = st.comp_size;
    zip_file_get_external_attributes(zip, index, 0, &e.opsys, &e.attributes);
    // The DOS stamp as libzip reports it, in local time.
    const std::tm* tm = std::localtime(&st.mtime);
    e.dos_date = static_cast<std::uint16_t>(((tm->tm_year - 80) << 9) | ((tm->tm_mon + 1) << 5) | tm->tm_mday);
    e.dos_time = static_cast<std::uint16_t>((tm->tm_hour << 11) | (tm->tm_min << 5) | (tm->tm_sec / 2));
    if (zip_file_t* f = zip_fopen_index(zip, index, 0)) {
      e.data.resize(st.size);
      zip_fread(f, e.data.data(), st.size);
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_discard(zip);
  return out;
}

inline const WrittenEntry* entry_named(const std::vector<WrittenEntry>& entries, std::string_view name) {
  for (const WrittenEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// What the extractor reads from `bytes` stored under `name`.
inline ExtractedMeta read_back(const Bytes& bytes, const std::string& name) {
  TempDir dir;
  file_write(dir / name, bytes);
  return book_meta_extract((dir / name).string(), name);
}

inline std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace tarno::meta::testing

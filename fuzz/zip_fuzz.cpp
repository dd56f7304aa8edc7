// Book archives over arbitrary bytes: opening, reading every entry under a cap
// and the EPUB control-document readers on whatever the entries hold.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "reader/archive.h"
#include "reader/epub_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno::reader;
  const ArchiveLimits limits;
  auto archive = archive_from_bytes(std::vector<std::uint8_t>(data, data + size), limits);
  if (!archive) return 0;
  for (std::size_t i = 0; i < archive->entries().size() && i < 16; ++i) {
    auto bytes = archive_read_entry(*archive, i, 1 << 20);
    if (!bytes) continue;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    (void)opf_path_find(text, limits);
    (void)opf_package_read(text, "OEBPS/content.opf", limits);
    (void)epub_encryption_read(text, limits);
  }
  return 0;
}

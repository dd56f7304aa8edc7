// Any input either reads into a whole archive record or yields one error
// value; the gzip layer and the JSON rules must never crash or run away.
// Inputs starting with '{' also go straight to the JSON reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = tarno::archive::metadata_archive_read_bytes(bytes);
  if (record) (void)tarno::archive::metadata_archive_gzip(*record);
  if (!bytes.empty() && bytes[0] == '{') (void)tarno::archive::metadata_archive_parse(bytes);
  return 0;
}

// Any input either loads (damaged records left out) or is refused whole; what
// loads writes back as text that loads again to the same records. The profile
// table reader must never crash either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/profile.h"
#include "devices/records_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarno::devices::device_profile_table_parse(text);
  auto parsed = tarno::devices::records_parse(text);
  if (!parsed || parsed->records.version > tarno::devices::kRecordsVersion) return 0;
  const std::string written = tarno::devices::records_serialize(parsed->records);
  auto again = tarno::devices::records_parse(written);
  if (!again || !again->skipped.empty() || tarno::devices::records_serialize(again->records) != written) std::abort();
  return 0;
}

// The text form of devices.json: reading with per-record salvage and writing
// in the fixed pretty layout. No file access here (see store.h).
//
//   auto parsed = records_parse(text);          // damaged records are left out
//   if (parsed) use(parsed->records), log(parsed->skipped);
//   std::string text = records_serialize(records);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "devices/records.h"

namespace tarno::devices {

// The newest format this build reads and writes.
inline constexpr std::uint32_t kRecordsVersion = 1;

struct ParsedRecords {
  Records records;
  // One line per damaged record or member that was left out or reset, saying
  // where it stood and why ("jobs[3]: items[12]: member \"state\" missing").
  std::vector<std::string> skipped;
};

// Reads the text of devices.json. A damaged record (a device, a job, an item,
// a sent, found or waiting entry, a reader import...) is left out and named in
// `skipped`; the rest is kept. A device whose folder or pattern fails the path
// checks keeps the default instead. A file of a newer version (version >=
// 2) yields its version and nothing else.
// Errors: "devices.json" when the root cannot be used at all: not one JSON
// value (truncated, a byte-order mark, text after it), not an object, or a
// `version` missing, given twice or not an unsigned 32-bit integer literal.
[[nodiscard]] base::Result<ParsedRecords> records_parse(std::string_view text);

// The same on the first `length` bytes of `buffer`, read in place; for the
// large file. REQUIRES: buffer.size() >= length + 64 (simdjson's padding).
[[nodiscard]] base::Result<ParsedRecords> records_parse_in_place(std::string& buffer, std::size_t length);

// The same on `length` bytes at `data` (the file as read). REQUIRES:
// length + 64 bytes at `data` readable and writable; the text is given back
// as it was. A text of 1 MiB or more is first tried by records_parse_split.
[[nodiscard]] base::Result<ParsedRecords> records_parse_padded(char* data, std::size_t length);

// The reading of a large file: the elements of the device and job lists are
// parsed and read one by one on several threads, each thread reusing one
// small parser, instead of one parser holding the whole file. The result is
// that of records_parse_padded; nothing when the text does not split that
// way or is not valid JSON (records_parse_padded then reads it whole and
// names the fault). REQUIRES: as records_parse_padded.
[[nodiscard]] std::optional<ParsedRecords> records_parse_split(char* data, std::size_t length);

// The same, reusing the text once it is read: each job's items and texts are
// laid over the job's own text (what does not fit goes to fresh memory), so
// a large file costs little memory beyond its own; `owner`, which holds the
// text, lives as long as the items. On nothing the text is no longer as it
// was: read the file again for the whole reading.
[[nodiscard]] std::optional<ParsedRecords> records_parse_split_reusing(char* data, std::size_t length,
                                                                       const std::shared_ptr<const void>& owner);

// The text of `records`, version written as stored. Members in table order,
// then the unknown members kept from the file; no final newline.
[[nodiscard]] std::string records_serialize(const Records& records);

}  // namespace tarno::devices

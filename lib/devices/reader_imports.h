// Parking reader-shelf imports by library: the current import belongs to the
// open library; imports of other libraries wait in `reader_import_parked`.
#pragma once

#include <string_view>

#include "devices/records.h"

namespace tarno::devices {

// Makes the import of library `uid` current: does nothing and answers false
// when the current import already belongs to it; otherwise parks the current
// import under its own library (replacing an entry there), takes the entry
// parked under `uid` (or none) as the current one and answers true. The caller
// saves the file under the same lock.
[[nodiscard]] bool reader_import_switch(Records& records, std::string_view uid);

}  // namespace tarno::devices

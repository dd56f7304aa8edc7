// The desktop's open service through GIO: a web or mail link goes to the
// default browser or mail program, a local file to the default application
// for its type. Both wait for GIO to report and answer its failure text.
#pragma once

#include <string>

#include "base/error.h"

namespace tarno::platform {

// REQUIRES: `uri` was checked by the caller (scheme, no credentials).
// Errors: "platform.open" with GIO's text.
[[nodiscard]] base::Result<void> open_uri_default(const std::string& uri);

// Opens the local file `path` with the default application for its type.
// Errors: "platform.open" with GIO's text.
[[nodiscard]] base::Result<void> open_file_default(const std::string& path);

}  // namespace tarno::platform

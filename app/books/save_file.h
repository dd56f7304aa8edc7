// Saving a file the user places with the save chooser: the chooser on the
// blocking pool, the chosen location turned into a local path, and the
// bytes written atomically (temporary file beside the target, flushed,
// renamed over it; nothing left behind on failure).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/books/frame.h"
#include "app/ipc/invocation.h"

namespace tarno::app::books {

struct SavedFile {
  std::string file_name;  // last component when valid UTF-8, else the proposed name
  std::string path;       // display text of the chosen path
};

// Shows the chooser for the calling window and writes `bytes` where the user
// chose. None when cancelled. Errors: {invalid_request, "URL is not a valid
// path"} for a location that is no local path; {internal, the system text}
// when the write fails.
[[nodiscard]] IpcResult<std::optional<SavedFile>> save_with_chooser(const ipc::Invocation& inv,
                                                                    const std::string& filter_name,
                                                                    const std::string& extension,
                                                                    const std::string& proposed_name,
                                                                    std::string_view bytes);

}  // namespace tarno::app::books

// Acting on a book file named by its stored library-relative path: the
// check that turns the stored text into an absolute path only when it stays
// inside the library folder and outside its hidden folder (symbolic links in
// the folders resolved, one in the last place acted on itself), and the
// removal built on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "store/error.h"

namespace tarno::store {

// The entry's absolute path; none when nothing is there. Refusals are
// "library.invalid": "not a library path", "outside the library", "a folder".
[[nodiscard]] Result<std::optional<std::filesystem::path>> library_file_path_check(const std::filesystem::path& root,
                                                                                   std::string_view relative);

// True when an entry was removed, false when there was nothing to remove.
[[nodiscard]] Result<bool> library_file_remove(const std::filesystem::path& root, std::string_view relative);

}  // namespace tarno::store

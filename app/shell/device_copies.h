// Start-up removal of the copies of device databases that an earlier run left
// in the cache folder: folders named by a prefix and 32 lower-case hex digits.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace tarno::app::shell {

// Removes, with everything inside, each entry of `folder` that is itself a
// folder (links not followed) named one of `prefixes` followed by exactly 32
// characters of "0123456789abcdef". A missing folder and failed removals are
// ignored.
void device_copy_dirs_sweep(const std::filesystem::path& folder, std::initializer_list<std::string_view> prefixes);

// The four sweeps of start-up: "reader-state" and "reader-clippings" below
// `cache_dir`, for the "kobo-reading-" copies and then for the "pb-reading-"
// and "pb-notes-" ones.
void device_copies_sweep_at_start(const std::filesystem::path& cache_dir);

}  // namespace tarno::app::shell

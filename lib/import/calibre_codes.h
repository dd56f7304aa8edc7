// The outcome and note codes of calibre migration items: a closed set of
// snake_case words stored in calibre_items and in the migration report, and
// the exact parse from a stored word. No code is a separate, optional state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarno::import {

enum class CalibreItemCode : std::uint8_t {
  no_files,
  already_in_library,
  source_missing,
  source_unreadable,
  disk_full,
  library_error,
  internal,
  format_missing,
  format_unreadable,
  format_not_kept,
  cover_unreadable,
  added_to_existing,
};

// The stored word of a code.
[[nodiscard]] std::string_view calibre_item_code_word(CalibreItemCode code);

// The code whose word equals `text` exactly (no trimming, no case folding).
[[nodiscard]] std::optional<CalibreItemCode> calibre_item_code_parse(std::string_view text);

}  // namespace tarno::import

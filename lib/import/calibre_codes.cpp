#include "import/calibre_codes.h"

#include <array>

namespace tarno::import {

namespace {

constexpr std::array<std::string_view, 12> kWords = {
    "no_files", "already_in_library", "source_missing",    "source_unreadable", "disk_full",        "library_error",
    "internal", "format_missing",     "format_unreadable", "format_not_kept",   "cover_unreadable", "added_to_existing",
};

}  // namespace

std::string_view calibre_item_code_word(CalibreItemCode code) { return kWords[static_cast<std::size_t>(code)]; }

std::optional<CalibreItemCode> calibre_item_code_parse(std::string_view text) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == text) return static_cast<CalibreItemCode>(i);
  }
  return std::nullopt;
}

}  // namespace tarno::import

// The reader fonts store: the fonts the user imported for reading, one file
// per font (named by id and format word) and "index.json" in the data
// folder's "fonts" folder. Import, list and remove never fail as operations:
// refusals are words in the outcome, and every answer carries the list.
//
//   auto outcome = font_import_file(data_dir, "/home/me/Serif.ttf");
//   if (outcome.error) show(font_import_error_word(*outcome.error));
//
// Invariants:
//  1. Every operation that reads or writes the folder holds fonts_lock();
//     font_index_load/save are for holders of that lock only.
//  2. The index holds at most 50 fonts, each file at most 10 MiB, sorted by
//     the full lowercase form of the name (stable).
//  3. A failed index save after a font write leaves neither the file nor
//     the entry behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarno::app::fonts {

inline constexpr std::uint64_t kMaxFontBytes = 10'485'760;
inline constexpr std::size_t kMaxFonts = 50;

enum class FontFormat { ttf, otf, woff2 };
enum class FontImportError { too_large, invalid_format, too_many, unreadable };

struct ImportedFont {
  std::string id;  // 16 lowercase hex digits: the first 8 bytes of the file's SHA-256
  std::string name;
  FontFormat format = FontFormat::ttf;
  std::uint64_t size_bytes = 0;
  bool operator==(const ImportedFont&) const = default;
};

struct FontImportOutcome {
  std::optional<ImportedFont> font;  // the new font, or the one already held with the same id
  std::optional<FontImportError> error;
  std::vector<ImportedFont> imported;  // the list after the request
};

[[nodiscard]] std::string_view font_format_word(FontFormat format);
[[nodiscard]] std::optional<FontFormat> font_format_from(std::string_view word);
[[nodiscard]] std::string_view font_import_error_word(FontImportError error);

// Wire forms, keys in the documented order.
[[nodiscard]] nlohmann::ordered_json imported_font_json(const ImportedFont& font);
[[nodiscard]] nlohmann::ordered_json imported_list_json(const std::vector<ImportedFont>& fonts);
[[nodiscard]] nlohmann::ordered_json import_outcome_json(const FontImportOutcome& outcome);

// The one process-wide lock of the fonts folder.
[[nodiscard]] std::mutex& fonts_lock();

[[nodiscard]] std::filesystem::path fonts_folder(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path font_file_path(const std::filesystem::path& data_dir, const ImportedFont& font);
[[nodiscard]] bool font_id_valid(std::string_view id);

// REQUIRES (both): fonts_lock() held. Loading never fails: a missing or
// malformed index is an empty list; entries without their file are dropped.
[[nodiscard]] std::vector<ImportedFont> font_index_load(const std::filesystem::path& data_dir);
// Errors: "fonts.io" with the system's text.
[[nodiscard]] base::Result<void> font_index_save(const std::filesystem::path& data_dir,
                                                 const std::vector<ImportedFont>& fonts);

// These take fonts_lock() themselves.
[[nodiscard]] std::vector<ImportedFont> fonts_imported_list(const std::filesystem::path& data_dir);
[[nodiscard]] FontImportOutcome font_import_file(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& chosen);
[[nodiscard]] std::vector<ImportedFont> font_remove(const std::filesystem::path& data_dir, std::string_view id);

// The bytes and media type ("font/ttf", "font/otf", "font/woff2") of an
// imported font for the reader's content service; nullopt for an invalid or
// unknown id or a file that cannot be read. Takes fonts_lock().
struct FontFileBytes {
  std::string bytes;
  std::string media_type;
};
[[nodiscard]] std::optional<FontFileBytes> font_bytes_by_id(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tarno::app::fonts

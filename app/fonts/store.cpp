// The reader fonts store.
//
//   font_import_file:  load ─► examine ─► read (≤ 10 MiB + 1) ─► format test
//     ─► id (SHA-256) ─► held already? answer it ─► 50 held? too_many
//     ─► name ─► write file ─► save index ─┬─► answer the new font
//                                          └─ failed: remove file ─► unreadable
#include "app/fonts/store.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/fonts/font_names.h"
#include "base/atomic_file.h"
#include "base/utf8.h"

namespace tarno::app::fonts {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

std::uint32_t be(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::optional<FontFormat> detect_format(std::string_view bytes) {
  if (bytes.size() < 12) return std::nullopt;
  const std::string_view magic = bytes.substr(0, 4);
  if (magic == "wOF2") {
    if (bytes.size() < 48 || be(bytes, 8, 4) != bytes.size()) return std::nullopt;
    return FontFormat::woff2;
  }
  std::optional<FontFormat> format;
  if (magic == "OTTO") format = FontFormat::otf;
  if (magic == std::string_view("\0\1\0\0", 4) || magic == "true") format = FontFormat::ttf;
  if (!format) return std::nullopt;
  const std::uint32_t tables = be(bytes, 4, 2);
  if (tables < 1 || tables > 512 || bytes.size() < 12 + 16 * std::size_t{tables}) return std::nullopt;
  return format;
}

std::string font_id_of(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::string id;
  for (int i = 0; i < 8; ++i) id += fmt::format("{:02x}", digest[static_cast<std::size_t>(i)]);
  return id;
}

std::string lower_key(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

void sort_by_name(std::vector<ImportedFont>& fonts) {
  std::stable_sort(fonts.begin(), fonts.end(), [](const ImportedFont& a, const ImportedFont& b) {
    return lower_key(a.name) < lower_key(b.name);  // std::string compares bytes as unsigned char
  });
}

std::optional<ImportedFont> font_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  for (const char* key : {"id", "name", "format", "sizeBytes"})
    if (!v.contains(key)) return std::nullopt;
  const auto& id = v["id"];
  const auto& name = v["name"];
  const auto& format = v["format"];
  const auto& size = v["sizeBytes"];
  if (!id.is_string() || !name.is_string() || !format.is_string() || !size.is_number_unsigned()) return std::nullopt;
  auto parsed = font_format_from(format.get<std::string>());
  if (!parsed) return std::nullopt;
  return ImportedFont{id.get<std::string>(), name.get<std::string>(), *parsed, size.get<std::uint64_t>()};
}

// The parsed entries, or nullopt when the file breaks a rule of its form
// (which makes the whole index count as empty).
std::optional<std::vector<ImportedFont>> parse_index(const std::string& text) {
  bool duplicate = false;
  std::vector<std::set<std::string>> seen;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    const auto level = static_cast<std::size_t>(depth);
    // An object at depth d holds its keys at depth d + 1.
    if (event == nlohmann::json::parse_event_t::object_start) {
      if (seen.size() <= level + 1) seen.resize(level + 2);
      seen[level + 1].clear();
    } else if (event == nlohmann::json::parse_event_t::key) {
      if (seen.size() <= level) seen.resize(level + 1);
      if (!seen[level].insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  nlohmann::json root = nlohmann::json::parse(text, callback, false);
  if (root.is_discarded() || duplicate || !root.is_object()) return std::nullopt;
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() > 0xFFFFFFFFu)
    return std::nullopt;
  std::vector<ImportedFont> fonts;
  auto list = root.find("fonts");
  if (list == root.end()) return fonts;
  if (!list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    auto font = font_from_json(entry);
    if (!font) return std::nullopt;
    fonts.push_back(std::move(*font));
  }
  return fonts;
}

// The file's bytes, at most kMaxFontBytes + 1 of them (one more tells a
// file that grew past the limit after it was measured).
std::optional<std::string> read_capped(const fs::path& path, std::uintmax_t expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(expected, kMaxFontBytes) + 1));
  std::array<char, 65536> chunk{};
  while (bytes.size() <= kMaxFontBytes) {
    const std::size_t want = std::min<std::size_t>(chunk.size(), kMaxFontBytes + 1 - bytes.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    if (!in) break;
  }
  return bytes;
}

FontImportOutcome refused(FontImportError error, std::vector<ImportedFont> list) {
  return FontImportOutcome{std::nullopt, error, std::move(list)};
}

}  // namespace

std::string_view font_format_word(FontFormat format) {
  switch (format) {
    case FontFormat::ttf:
      return "ttf";
    case FontFormat::otf:
      return "otf";
    case FontFormat::woff2:
      return "woff2";
  }
  return "ttf";
}

std::optional<FontFormat> font_format_from(std::string_view word) {
  for (FontFormat f : {FontFormat::ttf, FontFormat::otf, FontFormat::woff2})
    if (font_format_word(f) == word) return f;
  return std::nullopt;
}

std::string_view font_import_error_word(FontImportError error) {
  switch (error) {
    case FontImportError::too_large:
      return "too_large";
    case FontImportError::invalid_format:
      return "invalid_format";
    case FontImportError::too_many:
      return "too_many";
    case FontImportError::unreadable:
      return "unreadable";
  }
  return "unreadable";
}

OJson imported_font_json(const ImportedFont& font) {
  OJson v;
  v["id"] = font.id;
  v["name"] = font.name;
  v["format"] = font_format_word(font.format);
  v["sizeBytes"] = font.size_bytes;
  return v;
}

OJson imported_list_json(const std::vector<ImportedFont>& fonts) {
  OJson list = OJson::array();
  for (const auto& f : fonts) list.push_back(imported_font_json(f));
  return list;
}

OJson import_outcome_json(const FontImportOutcome& outcome) {
  OJson v = OJson::object();
  if (outcome.font) v["font"] = imported_font_json(*outcome.font);
  if (outcome.error) v["error"] = font_import_error_word(*outcome.error);
  v["imported"] = imported_list_json(outcome.imported);
  return v;
}

std::mutex& fonts_lock() {
  static std::mutex lock;
  return lock;
}

fs::path fonts_folder(const fs::path& data_dir) { return data_dir / "fonts"; }

fs::path font_file_path(const fs::path& data_dir, const ImportedFont& font) {
  return fonts_folder(data_dir) / (font.id + "." + std::string(font_format_word(font.format)));
}

bool font_id_valid(std::string_view id) {
  return id.size() == 16 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<ImportedFont> font_index_load(const fs::path& data_dir) {
  auto text = base::read_file(fonts_folder(data_dir) / "index.json", 16u << 20);
  if (!text) return {};
  auto parsed = parse_index(*text);
  if (!parsed) return {};
  std::vector<ImportedFont> kept;
  for (auto& font : *parsed) {
    if (kept.size() == kMaxFonts) break;
    std::error_code ec;
    if (!font_id_valid(font.id) || font.size_bytes > kMaxFontBytes ||
        !fs::is_regular_file(font_file_path(data_dir, font), ec))
      continue;
    kept.push_back(std::move(font));
  }
  return kept;
}

base::Result<void> font_index_save(const fs::path& data_dir, const std::vector<ImportedFont>& fonts) {
  assert(fonts.size() <= kMaxFonts);
  assert(std::is_sorted(fonts.begin(), fonts.end(), [](const ImportedFont& a, const ImportedFont& b) {
    return lower_key(a.name) < lower_key(b.name);
  }));
  std::error_code ec;
  fs::create_directories(fonts_folder(data_dir), ec);
  if (ec) return base::fail("fonts.io", fmt::format("cannot create the fonts folder: {}", ec.message()));
  OJson index;
  index["version"] = 1;
  index["fonts"] = imported_list_json(fonts);
  auto written = base::write_file_atomic(fonts_folder(data_dir) / "index.json", index.dump(2), {0666});
  if (!written) return base::fail("fonts.io", written.error().message);
  return {};
}

std::vector<ImportedFont> fonts_imported_list(const fs::path& data_dir) {
  std::lock_guard lock(fonts_lock());
  return font_index_load(data_dir);
}

FontImportOutcome font_import_file(const fs::path& data_dir, const fs::path& chosen) {
  std::lock_guard lock(fonts_lock());
  std::vector<ImportedFont> list = font_index_load(data_dir);
  std::error_code ec;
  const auto status = fs::status(chosen, ec);
  if (ec || !fs::is_regular_file(status)) return refused(FontImportError::unreadable, std::move(list));
  const auto size = fs::file_size(chosen, ec);
  if (ec) return refused(FontImportError::unreadable, std::move(list));
  if (size > kMaxFontBytes) return refused(FontImportError::too_large, std::move(list));
  auto bytes = read_capped(chosen, size);
  if (!bytes) return refused(FontImportError::unreadable, std::move(list));
  if (bytes->size() > kMaxFontBytes) return refused(FontImportError::too_large, std::move(list));
  const auto format = detect_format(*bytes);
  if (!format) return refused(FontImportError::invalid_format, std::move(list));
  ImportedFont font{font_id_of(*bytes), "", *format, bytes->size()};
  if (auto held = std::find_if(list.begin(), list.end(), [&](const ImportedFont& f) { return f.id == font.id; });
      held != list.end())
    return FontImportOutcome{*held, std::nullopt, std::move(list)};
  if (list.size() >= kMaxFonts) return refused(FontImportError::too_many, std::move(list));
  font.name = *format == FontFormat::woff2 ? font_name_from_file(chosen)
                                           : font_family_name(*bytes).value_or(font_name_from_file(chosen));
  fs::create_directories(fonts_folder(data_dir), ec);
  if (ec) return refused(FontImportError::unreadable, std::move(list));
  const fs::path target = font_file_path(data_dir, font);
  if (!base::write_file_atomic(target, *bytes, {0666})) return refused(FontImportError::unreadable, std::move(list));
  list.push_back(font);
  sort_by_name(list);
  if (!font_index_save(data_dir, list)) {
    fs::remove(target, ec);
    std::erase_if(list, [&](const ImportedFont& f) { return f.id == font.id; });
    return refused(FontImportError::unreadable, std::move(list));
  }
  return FontImportOutcome{font, std::nullopt, std::move(list)};
}

std::vector<ImportedFont> font_remove(const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(fonts_lock());
  std::vector<ImportedFont> list = font_index_load(data_dir);
  if (!font_id_valid(id)) return list;
  auto it = std::find_if(list.begin(), list.end(), [&](const ImportedFont& f) { return f.id == id; });
  if (it == list.end()) return list;
  const ImportedFont gone = *it;
  list.erase(it);
  std::error_code ec;
  fs::remove(font_file_path(data_dir, gone), ec);
  (void)font_index_save(data_dir, list);  // a failed save is ignored: the answer is the list in memory
  return list;
}

std::optional<FontFileBytes> font_bytes_by_id(const fs::path& data_dir, std::string_view id) {
  if (!font_id_valid(id)) return std::nullopt;
  std::lock_guard lock(fonts_lock());
  for (const auto& f : font_index_load(data_dir)) {
    if (f.id != id) continue;
    auto bytes = base::read_file(font_file_path(data_dir, f), kMaxFontBytes);
    if (!bytes) return std::nullopt;
    return FontFileBytes{std::move(*bytes), "font/" + std::string(font_format_word(f.format))};
  }
  return std::nullopt;
}

}  // namespace tarno::app::fonts

#include "app/fonts/available.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/fonts/font_names.h"
#include "base/utf8.h"
#include "bookserve/text.h"
#include "platform/system_fonts.h"

namespace tarno::app::fonts {
namespace {

// Families that are no reading fonts: emoji, symbol, icon, Braille,
// ornament and fallback faces.
constexpr std::array<std::string_view, 12> kExcluded = {
    "emoji", "symbol",       "wingdings",  "webdings", "dingbats",       "marlett",
    "mdl2",  "fluent icons", "lastresort", "braille",  "gb18030 bitmap", "ornaments",
};

constexpr std::size_t kMaxSystemFamilies = 500;

std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

nlohmann::ordered_json fonts_list_json(const FontsList& list) {
  nlohmann::ordered_json v;
  v["system"] = list.system;
  v["imported"] = imported_list_json(list.imported);
  return v;
}

std::vector<std::string> system_font_names(const std::vector<std::string>& raw) {
  std::vector<std::pair<std::string, std::string>> kept;  // (lowercase key, name)
  std::set<std::string> seen;
  for (const std::string& family : raw) {
    if (family.empty() || family.size() > 511 || !base::valid_utf8(family)) continue;
    const std::string_view trimmed = bookserve::trim_unicode_space(family);
    if (trimmed.empty() || trimmed.front() == '.' || trimmed.front() == '@') continue;
    auto clean = font_name_clean(trimmed);
    if (!clean) continue;
    std::string key = lower(*clean);
    if (std::any_of(kExcluded.begin(), kExcluded.end(),
                    [&](std::string_view bad) { return key.find(bad) != std::string::npos; }))
      continue;
    if (!seen.insert(key).second) continue;
    kept.emplace_back(std::move(key), std::move(*clean));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kept.size() && i < kMaxSystemFamilies; ++i) names.push_back(std::move(kept[i].second));
  return names;
}

FontsList fonts_available(const std::filesystem::path& data_dir) {
  return FontsList{system_font_names(platform::system_font_families()), fonts_imported_list(data_dir)};
}

}  // namespace tarno::app::fonts

#include "reading/calibre_key.h"

#include <unicode/utf8.h>

#include "query/query.h"
#include "textkey/unicode_text.h"

namespace tarno::reading {
namespace {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto n = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    textkey::detail::append_utf8(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

}  // namespace

std::string calibre_library_key(const std::optional<std::string>& library_id, const std::filesystem::path& folder) {
  if (library_id) {
    std::string_view id = query::trim_white_space(*library_id);
    if (!id.empty()) return "uuid:" + std::string(id);
  }
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) resolved = folder;
  return "path:" + lossy_utf8(resolved.string());
}

}  // namespace tarno::reading

#include "textkey/case.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarno::textkey {

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace tarno::textkey

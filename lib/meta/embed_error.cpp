#include "meta/embed_error.h"

#include <array>

namespace tarno::meta {

std::string_view embed_error_code(EmbedErrorKind kind) {
  static constexpr std::array<std::string_view, 8> kCodes = {
      "embed.invalid_archive", "embed.missing_package", "embed.invalid_document", "embed.protected",
      "embed.unsupported",     "embed.too_large",       "embed.storage_full",     "embed.io_failure"};
  return kCodes[static_cast<std::size_t>(kind)];
}

}  // namespace tarno::meta

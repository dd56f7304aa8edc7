// The failure of a metadata write-back and the cover image handed to one.
// Every write-back either returns complete new bytes or one EmbedError;
// the kinds keep their order because callers count them by kind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tarno::meta {

enum class EmbedErrorKind : std::uint8_t {
  InvalidArchive = 0,
  MissingPackage = 1,
  InvalidDocument = 2,
  Protected = 3,
  Unsupported = 4,
  TooLarge = 5,
  StorageFull = 6,
  IoFailure = 7,
};

struct EmbedError {
  EmbedErrorKind kind = EmbedErrorKind::IoFailure;
  std::string message;  // for diagnostics
  bool operator==(const EmbedError&) const = default;
};

template <class T>
using EmbedResult = tl::expected<T, EmbedError>;

// "embed.invalid_archive", "embed.missing_package", ... "embed.io_failure".
[[nodiscard]] std::string_view embed_error_code(EmbedErrorKind kind);

[[nodiscard]] inline tl::unexpected<EmbedError> embed_fail(EmbedErrorKind kind, std::string message) {
  return tl::unexpected<EmbedError>(EmbedError{kind, std::move(message)});
}

// A cover image for a write-back; borrowed for the duration of the call.
struct EmbedCover {
  std::span<const std::uint8_t> bytes;
  std::string media_type;  // as the caller names it, e.g. "image/jpeg"
};

}  // namespace tarno::meta

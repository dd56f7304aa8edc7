// The cover file behind a cover URL (the "tbcover" scheme, the OPDS server's
// cover links): the cover cache first, then the library's stored cover, then
// the cover of a sibling file of the same book, then the book file itself.
// Keys arriving from URLs are accepted only as 64 lower-case hex digits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

enum class CoverSize : std::uint8_t { full, thumbnail };

struct CoverAnswer {
  std::filesystem::path path;
  std::string media_type;
  bool operator==(const CoverAnswer&) const = default;
};

// The cached variant of `key` under the cover cache `cache`.
[[nodiscard]] std::optional<CoverAnswer> cover_variant_find(const std::filesystem::path& cache, CoverSize size,
                                                            std::string_view key);

// Never fails: every problem (a malformed key, no library, database or file
// errors, undecodable images) answers none. A dataless (cloud placeholder)
// book file is never read.
[[nodiscard]] std::optional<CoverAnswer> book_cover_path_read(ipc::App& app, const std::filesystem::path& cache,
                                                              CoverSize size, std::string_view key);

}  // namespace tarno::app::library

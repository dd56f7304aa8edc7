// Recognises the four cover image formats by their leading bytes only.
#pragma once

#include <optional>
#include <string_view>

namespace tarno::reader {

// "image/png", "image/jpeg", "image/gif", "image/webp", or nothing.
[[nodiscard]] std::optional<std::string_view> sniff_image_type(std::string_view bytes);

}  // namespace tarno::reader

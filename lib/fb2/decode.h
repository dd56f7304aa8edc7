// FB2 text decoding: raw document bytes to UTF-8 by byte-order mark, XML
// declaration or a UTF-8 / windows-1251 fallback, with WHATWG encoding labels.
// Never fails; guesses and losses are recorded as warnings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fb2/fb2.h"

namespace tarno::fb2 {

// An encoding of the WHATWG standard, by its canonical name ("UTF-8",
// "windows-1251", "UTF-16LE", ...).
struct Encoding {
  std::string_view name;
  std::string_view icu_name;  // the converter that implements it
};

// Looks a label up (ASCII case-insensitive, surrounding white space ignored).
[[nodiscard]] std::optional<Encoding> encoding_for_label(std::string_view label);

[[nodiscard]] std::string fb2_encoding_detect(std::string_view bytes, std::vector<Fb2Warning>& warnings);
[[nodiscard]] std::string fb2_decode_with(const Encoding& encoding, std::string_view bytes,
                                          std::vector<Fb2Warning>& warnings);
[[nodiscard]] std::string fb2_decode_fallback(std::string_view bytes, std::optional<std::string> declared,
                                              std::vector<Fb2Warning>& warnings);

}  // namespace tarno::fb2

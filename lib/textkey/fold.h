// Text folds: pure functions that make letter case and composed/decomposed
// writing irrelevant. fold_text is the search fold (Latin accents off, ASCII
// punctuation kept); fold_key is the name-key fold (letters and digits only,
// separators collapsed to one space). Both rely only on ICU's Unicode data.
//
//   fold_text("ÉCOLE Ñandú")   == "ecole nandu"
//   fold_key("Émile  Zola!")   == "émile zola"
#pragma once

#include <string>
#include <string_view>

namespace tarno::textkey {

// NFC, full lower case per character, then: final sigma -> sigma, "ё" -> "е",
// ASCII kept, marks after an ASCII letter dropped, characters whose canonical
// decomposition starts with an ASCII letter reduced to that letter.
[[nodiscard]] std::string fold_text(std::string_view text);

// NFC, full lower case per character, "ё" -> "е"; letters and digits kept,
// every other character a separator; one space between words, none at the ends.
[[nodiscard]] std::string fold_key(std::string_view text);

}  // namespace tarno::textkey

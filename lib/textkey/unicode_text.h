// Small helpers shared by the text keys: UTF-8 <-> UTF-16 conversion through
// ICU (invalid bytes become U+FFFD), NFC composition, the full lower-case
// mapping of one character, and Unicode character classes.
#pragma once

#include <string>
#include <string_view>

#include <unicode/umachine.h>

namespace tarno::textkey::detail {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::u16string to_utf16(std::string_view text);
// UTF-8 to NFC-composed UTF-16.
[[nodiscard]] std::u16string to_nfc_utf16(std::string_view text);
// UTF-16 to UTF-8.
[[nodiscard]] std::string to_utf8(std::u16string_view text);
void append_utf8(std::string& out, UChar32 c);

// Calls `emit(UChar32)` with the full lower-case mapping of `c`, one
// character at a time (up to three), without context rules.
template <class Emit>
void lower_full(UChar32 c, Emit&& emit);

[[nodiscard]] bool is_alphanumeric(UChar32 c);    // Alphabetic, or general category N
[[nodiscard]] bool is_combining_mark(UChar32 c);  // general category M
[[nodiscard]] bool is_white_space(UChar32 c);     // Unicode White_Space
// `text` without Unicode White_Space at either end (invalid bytes stop the trim).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] UChar32 simple_lower(UChar32 c);

template <class Emit>
void lower_full(UChar32 c, Emit&& emit) {
  // Of the unconditional full lower-case mappings, only U+0130 differs from the
  // simple mapping (the conditional ones need context or a locale, which the
  // keys deliberately do without).
  if (c == 0x0130) {
    emit(UChar32{'i'});
    emit(UChar32{0x0307});
    return;
  }
  emit(simple_lower(c));
}

}  // namespace tarno::textkey::detail

#include "textkey/fold.h"

#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include "textkey/unicode_text.h"

namespace tarno::textkey {
namespace {

bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first character of the full canonical decomposition of `c`, or `c`
// itself when it has none.
UChar32 decomposition_head(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return c;
  UChar buffer[32];
  int32_t length = unorm2_getDecomposition(nfd, c, buffer, 32, &status);
  if (U_FAILURE(status) || length <= 0) return c;
  UChar32 head = 0;
  int32_t i = 0;
  U16_NEXT(buffer, i, length, head);
  return head;
}

// Walks the NFC form of `text` and hands each lower-cased character to `step`.
template <class Step>
void for_each_folded_char(std::string_view text, Step&& step) {
  const std::u16string nfc = detail::to_nfc_utf16(text);
  size_t i = 0;
  while (i < nfc.size()) {
    UChar32 c = 0;
    U16_NEXT(nfc.data(), i, nfc.size(), c);
    detail::lower_full(c, step);
  }
}

}  // namespace

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_ascii_letter = false;  // the last character appended is A-Z or a-z
  for_each_folded_char(text, [&](UChar32 c) {
    if (c == 0x03C2) c = 0x03C3;  // final sigma
    if (c == 0x0451) c = 0x0435;  // io -> ie
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      after_ascii_letter = is_ascii_letter(c);
      return;
    }
    if (detail::is_combining_mark(c) && after_ascii_letter) return;
    UChar32 head = decomposition_head(c);
    if (head < 0x80 && is_ascii_letter(head)) {
      out.push_back(static_cast<char>(head));
      after_ascii_letter = true;
      return;
    }
    detail::append_utf8(out, c);
    after_ascii_letter = false;
  });
  return out;
}

std::string fold_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_folded_char(text, [&](UChar32 c) {
    if (c == 0x0451) c = 0x0435;
    if (detail::is_alphanumeric(c)) {
      detail::append_utf8(out, c);
    } else if (!out.empty() && out.back() != ' ') {
      out.push_back(' ');
    }
  });
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace tarno::textkey

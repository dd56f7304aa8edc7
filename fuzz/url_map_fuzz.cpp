// References of any shape through the in-book URL mapping, for every kind:
// only hyperlinks may keep a scheme, and then only http or https.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bookserve/text.h"
#include "bookserve/url_map.h"
#include "reader/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno::bookserve;
  if (size == 0) return 0;
  const auto kind = static_cast<ReferenceKind>(data[0] % 4);
  const std::string ref =
      tarno::reader::utf8_sanitize(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const auto out = map_book_reference(kind, ref, "OEBPS/text/ch1.xhtml");
  if (!out) return 0;
  const std::string lower = ascii_lower(*out);
  const bool web = lower.starts_with("http://") || lower.starts_with("https://");
  if (web && kind != ReferenceKind::hyperlink) std::abort();
  if (lower.starts_with("javascript:") || lower.starts_with("//") || lower.starts_with("/")) std::abort();
  if (lower.starts_with("data:") && kind != ReferenceKind::resource) std::abort();
  return 0;
}
